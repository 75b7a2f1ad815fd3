// call_account against scripted services on loopback: each behaves in one
// way, well or badly, and the call must end with the matching text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/bytes.hpp"
#include "platform/net.hpp"
#include "server/src/account/call_account.hpp"
#include "server/src/account/noise_nk.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/x25519.hpp"
#include "server/src/wire/message.hpp"
#include "server/src/wire/server_address.hpp"
#include "tests/support/scripted_server.hpp"

using talus::bytes_of;

using namespace talus;
using namespace std::chrono_literals;
namespace account = talus::account;

namespace {

// The service's key pair for one test.
struct KeyPair {
    // A fresh key for each KeyPair. The public text is worked out from it on demand, so the two
    // halves cannot drift apart.
    crypto::x25519::PrivateKey private_key = crypto::x25519::generate_private_key();
    // The X25519 public key is 32 bytes, so the text has 64 hex digits; the bad-key test builds on
    // that length.
    std::string public_text() const { return crypto::hex_encode(crypto::x25519::public_key(private_key.bytes())); }
};

using talus::testing::ScriptedServer;

// The scripts wait this long at most for the caller to close its end.
constexpr std::chrono::milliseconds close_limit = 40s;

// Returning from a script too early could close the connection while the caller still reads, so
// scripts that have answered, or mean to stay silent, end here.
void wait_for_close(platform::Connection& connection) { talus::testing::wait_for_close(connection, close_limit); }

// A correct responder that answers the request with `answer` as payload and
// checks that the request arrived as sent.
ScriptedServer::Script answering(const KeyPair& keys, std::string answer, std::string expected_request = {}) {
    // `keys` is captured by reference and must outlive the returned script, which is why the tests
    // declare their KeyPair before the ScriptedServer. The two strings are moved in, since the
    // parameters are gone when the script runs.
    return [&keys, answer = std::move(answer),
            expected_request = std::move(expected_request)](platform::Connection& connection) {
        const auto first = wire::receive_message(connection);
        // ASSERT_* returns from the enclosing function, here the script itself, so std::get below
        // is reached only with a SealedBlob.
        ASSERT_TRUE(first && std::holds_alternative<wire::SealedBlob>(*first));
        noise::NkResponder responder(noise::StaticKey(keys.private_key.bytes()), {});
        // The responder has to read the first handshake message before it writes: the second one
        // is sealed with keys that depend on the caller's ephemeral key.
        const auto request = responder.read_message(std::get<wire::SealedBlob>(*first).bytes);
        ASSERT_TRUE(request) << request.error();
        // An empty `expected_request`, the default, means that the test does not care what was
        // asked.
        if (!expected_request.empty()) {
            EXPECT_EQ(std::string(request->begin(), request->end()), expected_request);
        }
        const auto second = responder.write_message(bytes_of(answer));
        ASSERT_TRUE(second);
        ASSERT_TRUE(wire::send_message(connection, wire::SealedBlob{*second}));
        wait_for_close(connection);
    };
}

// Reads the request, then does `then` instead of a proper answer.
ScriptedServer::Script after_request(std::function<void(platform::Connection&)> then) {
    // Taking the request off the socket first keeps unread bytes from turning the later close into
    // a connection reset, so `then` alone decides what the caller sees.
    return [then = std::move(then)](platform::Connection& connection) {
        ASSERT_TRUE(wire::receive_message(connection));
        then(connection);
    };
}

// Nick and password are partly Cyrillic, so the comparison in `answering` also shows that UTF-8
// text crosses the channel unchanged.
const account::Request login = account::Login{"Иван_99", "пароль12345"};

}  // namespace

TEST(CallAccount, ReturnsTheServicesResponseAndSendsTheRequestIntact) {
    const KeyPair keys;
    struct Case {
        std::string answer;
        std::string expected;  // the response's compact JSON
    };
    // An Ok is accepted as an object or as an array in the order nick, ticket, codes:
    // ["Иван_99","T1",[]] gives nick "Иван_99", ticket "T1" and no codes. The expected text has
    // its keys sorted, so "codes" comes first whatever order the service used.
    const Case cases[] = {
        {R"({"Ok":{"nick":"Иван_99","ticket":"T1","codes":["AAAA-BBBB"]}})",
         R"({"Ok":{"codes":["AAAA-BBBB"],"nick":"Иван_99","ticket":"T1"}})"},
        {R"({"Ok":["Иван_99","T1",[]]})", R"({"Ok":{"codes":[],"nick":"Иван_99","ticket":"T1"}})"},
        // An Error response is a result of the call, not a failure of it.
        {R"({"Error":"Неверный ник или пароль"})", R"({"Error":"Неверный ник или пароль"})"},
    };
    for (const Case& c : cases) {
        ScriptedServer service(answering(keys, c.answer, account::request_to_json(login)));
        const auto result = account::call_account(service.address(), keys.public_text(), login);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(account::response_to_json(*result), c.expected);
    }
}

TEST(CallAccount, AKeyTextWithWhiteSpaceAroundItIsAccepted) {
    const KeyPair keys;
    ScriptedServer service(answering(keys, R"({"Error":"x"})"));
    const auto result = account::call_account(service.address(), "  " + keys.public_text() + "\r\n", login);
    ASSERT_TRUE(result) << result.error();
}

TEST(CallAccount, ABadKeyTextEndsTheCallWithoutConnecting) {
    const KeyPair keys;
    const std::string digits = keys.public_text();
    // Four ways to miss 64 hex digits: 63 digits, 65 digits, 64 characters of which the last is no
    // hex digit, and no text.
    for (const std::string& text : {digits.substr(1), digits + "a", digits.substr(0, 63) + "x", std::string()}) {
        // Atomic because the script runs while this thread is inside call_account. It is declared
        // outside the inner scope so that it outlives the service, whose script refers to it.
        std::atomic<int> connections = 0;
        {
            ScriptedServer service([&](platform::Connection&) { ++connections; });
            const auto result = account::call_account(service.address(), text, login);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), account::key_not_set_text);
            std::this_thread::sleep_for(50ms);  // room for a connection that should not come
        }
        EXPECT_EQ(connections, 0) << text;
    }
}

TEST(CallAccount, EachMisbehaviourOfTheServiceEndsWithItsText) {
    const KeyPair keys;
    const KeyPair other_keys;
    struct Case {
        const char* name;
        ScriptedServer::Script script;
        std::string_view text;
    };
    // The text tells how far the call got. A closed connection, a broken frame or a frame of
    // another type counts as no answer; a SealedBlob that the handshake rejects is a failed key
    // check; a payload that decrypts but is not exactly one Response is an unreadable answer.
    const Case cases[] = {
        {"closes right after the request", after_request([](platform::Connection&) {}),
         account::server_not_answering_text},
        {"answers with a frame of another type", after_request([](platform::Connection& c) {
             ASSERT_TRUE(wire::send_message(c, wire::FileRequest{"@latest", "x"}));
             wait_for_close(c);
         }),
         account::server_not_answering_text},
        {"answers with a frame of length 0", after_request([](platform::Connection& c) {
             // A frame starts with a two-byte little-endian length that counts the type byte and
             // the body. Length 0 leaves no room even for the type byte 20 that follows.
             const std::uint8_t frame[] = {0, 0, 20};
             ASSERT_TRUE(c.write_all(frame));
             wait_for_close(c);
         }),
         account::server_not_answering_text},
        {"answers with an unknown frame type", after_request([](platform::Connection& c) {
             // Length 1 covers the type byte alone, so the frame is whole and only its type is
             // wrong.
             const std::uint8_t frame[] = {1, 0, 99};
             ASSERT_TRUE(c.write_all(frame));
             wait_for_close(c);
         }),
         account::server_not_answering_text},
        {"answers with a SealedBlob whose count overruns its frame", after_request([](platform::Connection& c) {
             // Length 4 covers type 20, the two-byte count 9 and one data byte: the count promises
             // nine bytes where one is left.
             const std::uint8_t frame[] = {4, 0, 20, 9, 0, 1};
             ASSERT_TRUE(c.write_all(frame));
             wait_for_close(c);
         }),
         account::server_not_answering_text},
        {"holds another static key", after_request([&other_keys](platform::Connection& c) {
             // A proper answer, but of a handshake made with its own key.
             noise::NkInitiator own(crypto::x25519::public_key(other_keys.private_key.bytes()), {});
             // Both ends of this handshake live in the script. The blob has a valid form and
             // length, but it is bound to other keys and another first message, so the caller
             // cannot authenticate it.
             noise::NkResponder responder(noise::StaticKey(other_keys.private_key.bytes()), {});
             ASSERT_TRUE(responder.read_message(own.write_message({}).value()));
             ASSERT_TRUE(wire::send_message(
                 c, wire::SealedBlob{responder.write_message(bytes_of(R"({"Error":"x"})")).value()}));
             wait_for_close(c);
         }),
         account::key_check_failed_text},
        {"answers with a message too short for the handshake", after_request([](platform::Connection& c) {
             // The second NK message needs at least 48 bytes, a 32-byte ephemeral key and a
             // 16-byte tag; 47 is one short.
             ASSERT_TRUE(wire::send_message(c, wire::SealedBlob{std::vector<std::uint8_t>(47, 7)}));
             wait_for_close(c);
         }),
         account::key_check_failed_text},
        {"answers with text that is not a Response", answering(keys, R"({"Ok":"Иван"})"),
         account::unreadable_answer_text},
        {"answers with an empty payload", answering(keys, ""), account::unreadable_answer_text},
        {"answers with two Responses", answering(keys, R"({"Error":"a"}{"Error":"b"})"),
         account::unreadable_answer_text},
    };
    for (const Case& c : cases) {
        ScriptedServer service(c.script);
        const auto result = account::call_account(service.address(), keys.public_text(), login);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.text) << c.name;
    }
}

TEST(CallAccount, ARefusedConnectionIsAServiceThatDoesNotAnswer) {
    std::string address;
    {
        // Port 0 lets the system pick a free port. The listener closes at the end of this scope,
        // so the address is well formed but nobody listens there.
        const auto closed = platform::Listener::bind("127.0.0.1:0").value();
        address = "127.0.0.1:" + std::to_string(closed.port());
    }
    const KeyPair keys;
    const auto result = account::call_account(address, keys.public_text(), login);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), account::server_not_answering_text);
}

TEST(CallAccount, ARequestTooLargeForOneSealedBlobIsNotSentCut) {
    const KeyPair keys;
    // A request JSON of up to 20429 bytes fits; 20430 would be cut by the writer.
    const std::string fixed = account::request_to_json(account::Check{""});
    // The handshake adds 48 bytes, so 20429 bytes of JSON become a blob of 20477; with its
    // two-byte count and the type byte that makes 20480. One more byte of JSON is the first size
    // refused.
    for (const std::size_t size : {std::size_t{20429}, std::size_t{20430}}) {
        // `fixed` is the JSON around an empty ticket. Each 'T' adds exactly one byte because it
        // needs no escape, and the ASSERT below confirms the sum.
        const account::Request request = account::Check{std::string(size - fixed.size(), 'T')};
        ASSERT_EQ(account::request_to_json(request).size(), size);
        const bool fits = size == 20429;
        ScriptedServer service(fits ? answering(keys, R"({"Error":"x"})")
                                    : ScriptedServer::Script([](platform::Connection&) {}));
        const auto result = account::call_account(service.address(), keys.public_text(), request);
        EXPECT_EQ(result.has_value(), fits) << size;
        if (!fits) {
            // A service that merely hangs up gives server_not_answering_text, so this other text
            // shows that the size ended the call.
            EXPECT_EQ(result.error(), account::unreadable_answer_text);
        }
    }
}

TEST(ServerAddress, AddsTheDefaultPortOnlyWithoutAnyColon) {
    EXPECT_EQ(wire::with_default_port("127.0.0.1"), "127.0.0.1:27015");
    EXPECT_EQ(wire::with_default_port("game.example"), "game.example:27015");
    EXPECT_EQ(wire::with_default_port("127.0.0.1:4000"), "127.0.0.1:4000");
    EXPECT_EQ(wire::with_default_port("[::1]:4000"), "[::1]:4000");
    EXPECT_EQ(wire::with_default_port("::1"), "::1");  // used unchanged, and so it fails to resolve
}

// The one slow case: a service that accepts and never answers is given the
// full 30 seconds of the receive time-out.
TEST(CallAccountSlow, AServiceThatStaysSilentIsGivenUpAfterThirtySeconds) {
    const KeyPair keys;
    // The script holds the connection for up to 40 s, longer than the caller's 30 s, so it is the
    // caller that gives up first.
    ScriptedServer service(after_request([](platform::Connection& c) { wait_for_close(c); }));
    const auto start = std::chrono::steady_clock::now();
    const auto result = account::call_account(service.address(), keys.public_text(), login);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), account::server_not_answering_text);
    // One second of slack below the time-out. The upper bound equals close_limit, when the script
    // would hang up by itself and the wait would prove nothing.
    EXPECT_GE(waited, 29s);
    EXPECT_LT(waited, 40s);
}
