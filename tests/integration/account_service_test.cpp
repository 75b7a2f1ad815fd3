// call_account against the real talus-server on loopback: every kind of
// request, the full flows, and what the service refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/net.hpp"
#include "server/src/account/account_key.hpp"
#include "server/src/account/call_account.hpp"
#include "server/src/account/noise_nk.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/random.hpp"
#include "server/src/crypto/x25519.hpp"
#include "server/src/wire/message.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/temp_folder.hpp"

using namespace talus;
using namespace std::chrono_literals;
namespace account = talus::account;
namespace support = talus::testing;

namespace {

// A server with its own database, hashing passwords cheaply so that the
// flows run fast; the development account key is its default.
class AccountServer {
public:
    // Calls database() while members are still being initialised, which works because data_ is
    // declared, and so constructed, before server_.
    AccountServer()
        : server_(releases_.path(), {"--db", database().string(), "--argon2-memory", "64", "--argon2-passes", "1"}) {}
    // Opens a file that belongs to the caller, whose folder must outlive this object. That lets a
    // second server be started later on the same accounts.
    explicit AccountServer(const std::filesystem::path& database)
        : server_(releases_.path(), {"--db", database.string(), "--argon2-memory", "64", "--argon2-passes", "1"}) {}

    // Failure comes in two layers. The outer expected holds an error when the exchange itself
    // failed, while a refusal by the service arrives as a value holding account::Error.
    std::expected<account::Response, std::string> call(const account::Request& request) const {
        return account::call_account(server_.address(), settings::account_key, request);
    }
    const support::ServerProcess& process() const { return server_; }
    std::filesystem::path database() const { return data_.path() / "accounts.sqlite3"; }

private:
    // The order of these members matters. Both folders must exist before the server is started
    // with their paths, and since destruction runs in reverse, the server goes before the folders
    // it uses.
    support::TempFolder releases_;
    support::TempFolder data_;
    support::ServerProcess server_;
};

// Unwraps both layers of a result that should be a success. A mismatch is recorded as a failure,
// and an empty Ok is returned so that the test can go on.
account::Ok ok(const std::expected<account::Response, std::string>& result) {
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(result) << result.error();
    if (!result) {
        return {};
    }
    const auto* value = std::get_if<account::Ok>(&*result);
    EXPECT_NE(value, nullptr) << account::response_to_json(*result);
    return value != nullptr ? *value : account::Ok{};
}

// The counterpart of ok() for an expected refusal. A failed exchange counts as a test failure here
// too, so a broken connection cannot pass for a refusal. The empty string returned then also fails
// callers that want some text.
std::string error(const std::expected<account::Response, std::string>& result) {
    EXPECT_TRUE(result) << result.error();
    if (!result) {
        return {};
    }
    const auto* value = std::get_if<account::Error>(&*result);
    EXPECT_NE(value, nullptr) << account::response_to_json(*result);
    return value != nullptr ? value->text : std::string();
}

const std::regex ticket_form("[0-9a-f]{64}");
// Two groups of four characters from a set of 30 digits and capitals. The ranges leave out 0, 1,
// I, L, O and U.
const std::regex code_form("[2-9A-HJKMNP-TV-Z]{4}-[2-9A-HJKMNP-TV-Z]{4}");

// Picks three neighbouring codes. Access through at() throws when the list is too short. From a
// list of 12, the highest usable `from` is 9, which gives codes 9, 10 and 11.
std::array<std::string, 3> three_of(const std::vector<std::string>& codes, std::size_t from = 0) {
    return {codes.at(from), codes.at(from + 1), codes.at(from + 2)};
}

}  // namespace

TEST(AccountService, RegisterLogInCheckLogOutRecover) {
    const AccountServer server;

    const account::Ok registered = ok(server.call(account::Register{"Иван_99", "пароль12345"}));
    EXPECT_EQ(registered.nick, "Иван_99");
    EXPECT_TRUE(std::regex_match(registered.ticket, ticket_form));
    // Fatal, unlike the checks around it, because three_of() below indexes into this list.
    ASSERT_EQ(registered.codes.size(), 12u);
    for (const std::string& code : registered.codes) {
        EXPECT_TRUE(std::regex_match(code, code_form)) << code;
    }

    // Found in any letter case; answered with the nick as registered.
    const account::Ok logged_in = ok(server.call(account::Login{"иВАН_99", "пароль12345"}));
    EXPECT_EQ(logged_in.nick, "Иван_99");
    EXPECT_TRUE(std::regex_match(logged_in.ticket, ticket_form));
    // A login adds a ticket beside the one from registration instead of replacing it. Both are
    // checked below, and then only one is logged out.
    EXPECT_NE(logged_in.ticket, registered.ticket);
    EXPECT_TRUE(logged_in.codes.empty());

    EXPECT_EQ(ok(server.call(account::Check{logged_in.ticket})).nick, "Иван_99");
    EXPECT_EQ(ok(server.call(account::Check{registered.ticket})).nick, "Иван_99");
    // The returned Ok is not needed. The call stands for the checks that ok() makes.
    ok(server.call(account::Logout{logged_in.ticket}));
    EXPECT_FALSE(error(server.call(account::Check{logged_in.ticket})).empty());
    EXPECT_EQ(ok(server.call(account::Check{registered.ticket})).nick, "Иван_99") << "only that ticket stops";

    const account::Ok recovered =
        ok(server.call(account::Recover{"ИВАН_99", three_of(registered.codes), "новый пароль"}));
    EXPECT_EQ(recovered.nick, "Иван_99");
    EXPECT_TRUE(std::regex_match(recovered.ticket, ticket_form));
    ASSERT_EQ(recovered.codes.size(), 12u);

    // Every old ticket, code and the old password stop working.
    EXPECT_FALSE(error(server.call(account::Check{registered.ticket})).empty());
    EXPECT_EQ(ok(server.call(account::Check{recovered.ticket})).nick, "Иван_99");
    // Codes 3 to 5 were not used in the recovery above, so their refusal shows that a recovery
    // replaces the whole set and not just the three codes it was given.
    EXPECT_FALSE(error(server.call(account::Recover{"Иван_99", three_of(registered.codes, 3), "ещё пароль"})).empty());
    EXPECT_FALSE(error(server.call(account::Login{"Иван_99", "пароль12345"})).empty());
    ok(server.call(account::Login{"Иван_99", "новый пароль"}));
    // Uses the last three of the 12 new codes, after a login with the new password, so the second
    // set works for a further recovery.
    ok(server.call(account::Recover{"Иван_99", three_of(recovered.codes, 9), "третий пароль"}));
}

TEST(AccountService, RegistrationChecksTheInputRulesAndUniqueness) {
    const AccountServer server;
    ok(server.call(account::Register{"Player", "secret123"}));
    struct Case {
        account::Register request;
        std::string field;  // the word the text must hold
    };
    // The password rows use a nick that nobody has registered, so a taken nick cannot be the
    // reason for their refusal. The password "NewPlayer" differs from its nick only in letter
    // case.
    const Case cases[] = {
        {{"player", "secret123"}, "ник"},  // taken, in another letter case
        {{"PLAYER", "other-secret"}, "ник"},
        {{"pl", "secret123"}, "ник"},
        {{"_player", "secret123"}, "ник"},
        {{"pl@yer", "secret123"}, "ник"},
        {{"newplayer", "short"}, "пароль"},
        {{"newplayer", "NewPlayer"}, "пароль"},
        {{"newplayer", std::string(65, 'x')}, "пароль"},
    };
    for (const Case& c : cases) {
        std::string text = error(server.call(c.request));
        // The text may begin with the word being looked for, capitalised. Lowering a leading Н or
        // П lets one lowercase search word match there as well as inside a sentence, so "Ник"
        // becomes "ник".
        for (const auto& [upper, lower] : {std::pair{"Н", "н"}, std::pair{"П", "п"}}) {
            if (text.starts_with(upper)) {
                // The length is measured in bytes, and a Cyrillic letter takes two in UTF-8.
                // Replacing a single byte would break the character.
                text.replace(0, std::string_view(upper).size(), lower);
            }
        }
        EXPECT_NE(text.find(c.field), std::string::npos) << c.request.nick << ": " << text;
    }
    // The refused attempts changed nothing. The first password still signs in, and the answer
    // keeps the first spelling of the nick.
    EXPECT_EQ(ok(server.call(account::Login{"PLAYER", "secret123"})).nick, "Player");
}

TEST(AccountService, AFailedSignInDoesNotTellWhetherTheNickExists) {
    const AccountServer server;
    const account::Ok registered = ok(server.call(account::Register{"Player", "secret123"}));
    const std::string wrong_password = error(server.call(account::Login{"Player", "secret124"}));
    const std::string no_account = error(server.call(account::Login{"Nobody", "secret123"}));
    // Compares the two answers with each other and not with a fixed sentence, so the wording may
    // change as long as both cases share it.
    EXPECT_EQ(wrong_password, no_account);
    EXPECT_NE(wrong_password.find("пароль"), std::string::npos);
    const std::string wrong_codes =
        error(server.call(account::Recover{"Player", {"2222-2222", "3333-3333", "4444-4444"}, "secret456"}));
    // These codes are real but belong to another account, so the missing nick is what makes the
    // call fail.
    const std::string no_account_codes =
        error(server.call(account::Recover{"Nobody", three_of(registered.codes), "secret456"}));
    EXPECT_EQ(wrong_codes, no_account_codes);
    EXPECT_NE(wrong_codes.find("код"), std::string::npos);
    // A recovery needs three different codes of the right form.
    EXPECT_NE(error(server.call(account::Recover{
                        "Player", {registered.codes[0], registered.codes[0], registered.codes[1]}, "secret456"}))
                  .find("Коды"),
              std::string::npos);
    // At most three failures were counted for this nick above, below the five that the next test
    // shows to be the limit, so the right password still signs in.
    ok(server.call(account::Login{"Player", "secret123"}));
}

TEST(AccountService, FailedSignInsAreLimitedPerNick) {
    const AccountServer server;
    ok(server.call(account::Register{"Player", "secret123"}));
    ok(server.call(account::Register{"Other", "secret123"}));
    const std::string wrong = error(server.call(account::Login{"Player", "wrong-password"}));
    // Starts at 1 because the call above was already the first failure. Together they make five,
    // in two spellings of the nick, so the count has to be shared between letter cases.
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(error(server.call(account::Login{"player", "wrong-password"})), wrong);
    }
    // The sixth try is refused even with the right password, in any case of the nick.
    const std::string wait = error(server.call(account::Login{"PLAYER", "secret123"}));
    EXPECT_NE(wait, wrong);
    EXPECT_NE(wait.find("подождите"), std::string::npos) << wait;
    // Recovery is held back by the same count as login. Otherwise a nick blocked for passwords
    // could still be tried with codes.
    EXPECT_EQ(error(server.call(account::Recover{"Player", {"2222-2222", "3333-3333", "4444-4444"}, "secret456"})),
              wait);
    // This call comes from the same machine as the five failures, so the block follows the nick
    // and not the caller's address.
    ok(server.call(account::Login{"Other", "secret123"}));
    // A nick without an account is limited the same way.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(error(server.call(account::Login{"Nobody", "wrong-password"})), wrong);
    }
    // The sixth try gets the same waiting text as a real account, so the limit does not reveal
    // whether the nick exists either.
    EXPECT_EQ(error(server.call(account::Login{"Nobody", "wrong-password"})), wait);
}

TEST(AccountService, ARequestThatDoesNotAuthenticateIsAnsweredWithAFailedKeyCheck) {
    const AccountServer server;
    // A launcher built with another service's key.
    const std::string other_key =
        crypto::hex_encode(crypto::x25519::public_key(crypto::x25519::generate_private_key().bytes()));
    const auto result = account::call_account(server.process().address(), other_key, account::Check{"T"});
    // The failure shows up in the outer layer. Without a shared key the client cannot read a
    // sealed answer, so there is no Response to look at.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), account::key_check_failed_text);
    // Bytes that are no handshake message at all get the same refusal.
    std::vector<std::uint8_t> noise(100);
    crypto::random_bytes(noise);
    // Covers 100 random bytes and then an empty message. The loop variable is a copy, so it can be
    // moved into the blob below.
    for (std::vector<std::uint8_t> first : {noise, std::vector<std::uint8_t>{}}) {
        auto connection = platform::Connection::open(server.process().address(), 5s).value();
        ASSERT_TRUE(connection.set_receive_timeout(10s));
        ASSERT_TRUE(wire::send_message(connection, wire::SealedBlob{std::move(first)}));
        const auto answer = wire::receive_message(connection);
        ASSERT_TRUE(answer) << answer.error().detail;
        ASSERT_TRUE(std::holds_alternative<wire::SealedBlob>(*answer));
        // The answer is exactly as long as the overhead of a handshake message, which leaves no
        // room for a payload.
        EXPECT_EQ(std::get<wire::SealedBlob>(*answer).bytes.size(), noise::message_overhead);
    }
    EXPECT_FALSE(error(server.call(account::Check{"unknown"})).empty());
}

TEST(AccountService, AnAuthenticatedPayloadThatIsNoRequestGetsNoAnswer) {
    const AccountServer server;
    const auto key = account::parse_account_key(settings::account_key).value();
    // An unknown action, text that is not JSON, and a JSON object that repeats a key.
    for (const std::string_view payload :
         {R"({"do":"dance"})", "not json", R"({"do":"check","ticket":"a","ticket":"b"})"}) {
        // Each payload gets a new handshake and a new connection, so an earlier refusal cannot
        // affect the next one.
        noise::NkInitiator handshake(key, {});
        auto connection = platform::Connection::open(server.process().address(), 5s).value();
        ASSERT_TRUE(connection.set_receive_timeout(10s));
        // The payload is sealed for the server's real key, so it passes authentication and only
        // its content can be at fault.
        const auto first =
            handshake.write_message({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}).value();
        ASSERT_TRUE(wire::send_message(connection, wire::SealedBlob{first}));
        // A connection closed by the server and a receive that runs into the timeout both count as
        // no answer. The timeout keeps a silent server from hanging the test.
        EXPECT_FALSE(wire::receive_message(connection)) << "the service answered " << payload;
    }
    // The service goes on answering.
    EXPECT_FALSE(error(server.call(account::Check{"unknown"})).empty());
}

TEST(AccountService, TheDatabaseIsPrivateInWalModeAndSurvivesARestart) {
    // Declared outside the block below so that the folder outlives the first server and is still
    // there for the second.
    support::TempFolder data;
    const std::filesystem::path database = data.path() / "accounts.sqlite3";
    account::Ok registered;
    {
        const AccountServer server(database);
        registered = ok(server.call(account::Register{"Player", "secret123"}));
        // Masking with perms::all keeps the owner, group and other bits and drops special ones
        // such as set-user-ID. The remainder must be exactly 0600.
        const auto permissions = std::filesystem::status(database).permissions();
        EXPECT_EQ(permissions & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // Bytes 18 and 19 of an SQLite file are 2 in WAL mode.
        const std::string header = support::read_text_file(database).substr(0, 20);
        EXPECT_EQ(header.substr(0, 15), "SQLite format 3");
        EXPECT_EQ(header[18], 2);
        EXPECT_EQ(header[19], 2);
        // Nothing secret reaches the log or the file in the clear.
        const std::string log = server.process().wait_for_log_lines(1);
        // In WAL mode recent writes may be only in the "-wal" file, so both are searched. This has
        // to happen while the server runs, because SQLite normally removes that file when the last
        // connection closes.
        const std::string stored =
            support::read_text_file(database) + support::read_text_file(database.string() + "-wal");
        for (const std::string& secret :
             {std::string("secret123"), registered.ticket, registered.codes[0], registered.codes[11]}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
            EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
        }
        // Shows that the log already covers the registration. Without this, the searches above
        // could pass on a log that was merely empty.
        EXPECT_NE(log.find("register ok"), std::string::npos) << log;
    }
    const AccountServer restarted(database);
    // The ticket was issued by the first process, so the second can know it only from the
    // database.
    EXPECT_EQ(ok(restarted.call(account::Check{registered.ticket})).nick, "Player");
    ok(restarted.call(account::Login{"player", "secret123"}));
}

TEST(AccountService, ConcurrentCallsAreEachAnswered) {
    const AccountServer server;
    ok(server.call(account::Register{"Player", "secret123"}));
    constexpr int callers = 8;
    std::vector<std::thread> threads;
    threads.reserve(callers);
    std::atomic<int> answered = 0;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&] {
            const auto result = server.call(account::Login{"Player", "secret123"});
            // The outer result is tested first, because dereferencing an expected that holds an
            // error is undefined.
            if (result && std::holds_alternative<account::Ok>(*result)) {
                ++answered;
            }
        });
    }
    // The threads hold references to the locals above, and destroying a thread that was not joined
    // ends the program, so joining must come before the count is read.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered, 8);
}
