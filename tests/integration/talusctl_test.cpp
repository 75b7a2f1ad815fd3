// talusctl's commands as a newcomer runs them: keys, signing, publishing
// into a folder that the real talus-server serves, the launcher's check,
// download and verification, and account requests to the same server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "platform/net.hpp"
#include "server/app/account_book.hpp"
#include "server/src/account/call_account.hpp"
#include "server/src/crypto/ed25519.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/sha256.hpp"
#include "server/src/crypto/x25519.hpp"
#include "src/lib/download.hpp"
#include "src/lib/release_description.hpp"
#include "src/lib/release_key.hpp"
#include "src/lib/server_connection.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/program.hpp"
#include "tests/support/release_signing.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/temp_folder.hpp"

using namespace std::chrono_literals;
using talus::testing::read_text_file;
using talus::testing::ServerProcess;
using talus::testing::TempFolder;
using talus::testing::write_text_file;
namespace fs = std::filesystem;

namespace {

// One finished run of talusctl. A status of -1 means that no exit status was obtained within the
// time allowed, so it cannot be taken for the 0, 1 or 2 that the tests expect.
struct ToolRun {
    int status = -1;
    std::string output;
    std::string error;
};

// Runs the tool once and waits for its end. Its output goes to files, so a long output cannot
// block it as a full pipe would. The folder is removed when this function returns, so both files
// are read while the result is being built.
ToolRun talusctl(std::vector<std::string> arguments, const fs::path& input = {}) {
    TempFolder streams;
    talus::testing::ProgramStreams files{input, streams.path() / "out", streams.path() / "err"};
    auto program = talus::testing::RunningProgram::start(TALUSCTL_PROGRAM, arguments, files).value();
    const auto status = program.wait_for_exit(60s);
    return {status.value_or(-1), read_text_file(files.output), read_text_file(files.error)};
}

// 64 hexadecimal digits for a 32-byte Ed25519 seed. write_seed_file gives it to the tool and
// public_of_seed derives the matching public key, so a signature made by the tool can be verified
// here without the build's own key.
const std::string seed_hex = "4c2b8e6f1a3d5c7e9f0b2d4f6a8c0e1f3b5d7f9a1c3e5f7b9d1f3a5c7e9b0d2f";

fs::path write_seed_file(const fs::path& folder) {
    // The line end is deliberate: a key file normally ends with one, and the tool has to accept
    // it.
    write_text_file(folder / "release.key", seed_hex + "\n");
    return folder / "release.key";
}

talus::ReleaseKey public_of_seed() {
    std::array<std::uint8_t, 32> seed{};
    // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in functions
    // that return void.
    EXPECT_TRUE(talus::crypto::hex_decode_into(seed_hex, seed));
    return talus::crypto::ed25519::public_key_from_seed(seed);
}

// Port 0 lets the system choose a free port. The listener is closed on return, so nothing listens
// there and a connection is refused at once instead of running into a time-out.
std::string closed_address() {
    auto listener = talus::platform::Listener::bind("127.0.0.1:0").value();
    return "127.0.0.1:" + std::to_string(listener.port());
}

}  // namespace

TEST(Talusctl, KeygenReleasePrintsAFreshPair) {
    const ToolRun first = talusctl({"keygen", "release"});
    const ToolRun second = talusctl({"keygen", "release"});
    ASSERT_EQ(first.status, 0) << first.error;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(first.output, match, std::regex("private ([0-9a-f]{64})\npublic ([0-9a-f]{64})\n")))
        << first.output;
    std::array<std::uint8_t, 32> seed{};
    ASSERT_TRUE(talus::crypto::hex_decode_into(match[1].str(), seed));
    // Deriving the public key again from the printed private one shows that the two lines belong
    // together. The last check, on two runs, rules out a fixed pair.
    EXPECT_EQ(talus::crypto::hex_encode(talus::crypto::ed25519::public_key_from_seed(seed)), match[2].str());
    EXPECT_NE(first.output, second.output);
}

TEST(Talusctl, SignWritesTheInputThenTheSignatureOfExactlyIt) {
    TempFolder folder;
    // Awkward on purpose: a CR LF inside, uneven spaces and a lone CR at the end. A tool that
    // trimmed, reformatted or translated line ends would change the bytes and fail the comparison
    // below.
    const std::string json = "{\"version\": \"1\",\r\n \"size\": 5, \"sha256\": \"x\", \"notes\": []}\r";
    write_text_file(folder.path() / "description.json", json);
    const ToolRun run =
        talusctl({"sign", "--key", write_seed_file(folder.path()).string()}, folder.path() / "description.json");
    ASSERT_EQ(run.status, 0) << run.error;
    // The input, one line end and the 64-byte signature as 128 hexadecimal digits. Nothing follows
    // the signature, not even a line end.
    ASSERT_EQ(run.output.size(), json.size() + 1 + 128);
    EXPECT_EQ(run.output.substr(0, json.size() + 1), json + "\n");
    const std::string signature = run.output.substr(json.size() + 1);
    EXPECT_TRUE(std::regex_match(signature, std::regex("[0-9a-f]{128}")));
    // The reader used for downloaded descriptions accepts the output, so the signature covers the
    // input alone, without the line end added after it.
    EXPECT_TRUE(talus::parse_release(talus::testing::bytes_of(run.output), public_of_seed()).has_value());
}

TEST(Talusctl, SignRefusesABadKeyFile) {
    TempFolder folder;
    write_text_file(folder.path() / "bad.key", "not hex\n");
    write_text_file(folder.path() / "in", "{}");
    const ToolRun run = talusctl({"sign", "--key", (folder.path() / "bad.key").string()}, folder.path() / "in");
    EXPECT_EQ(run.status, 1);
    // Nothing may reach standard output on failure, since it is usually redirected into the file
    // to be served.
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.error.find("64 hexadecimal characters"), std::string::npos) << run.error;
}

TEST(Talusctl, PublishWritesTheGameAndItsSignedDescription) {
    TempFolder folder;
    const std::string game = "a small game";
    write_text_file(folder.path() / "game.bin", game);
    // Not created here: publish has to make the folder itself.
    const fs::path releases = folder.path() / "releases";
    const ToolRun run =
        talusctl({"publish", "--key", write_seed_file(folder.path()).string(), "--version", "2024.05.01.1200", "--note",
                  "Новое", "--note", "second", (folder.path() / "game.bin").string(), releases.string()});
    ASSERT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(read_text_file(releases / "TALUS.exe"), game);
    const std::string digest = talus::crypto::hex_encode(talus::crypto::sha256(talus::testing::bytes_of(game)));
    const std::string latest = read_text_file(releases / "latest");
    const std::string json =
        R"({"version":"2024.05.01.1200","size":12,"sha256":")" + digest + R"(","notes":["Новое","second"]})";
    // The expected text fixes the order of the members, the absence of spaces and the size, 12 for
    // "a small game". The Russian note stands as plain UTF-8, not as escapes. What follows the
    // line end is the signature, which parse_release checks next.
    EXPECT_EQ(latest.substr(0, json.size() + 1), json + "\n");
    const auto release = talus::parse_release(talus::testing::bytes_of(latest), public_of_seed());
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(*release, (talus::Release{"2024.05.01.1200", 12, digest, {"Новое", "second"}}));
    // The build in a folder of its own, the served names links into it, and
    // no temporary names left.
    std::set<std::string> names;
    // The iterator also returns names that begin with a dot, so a temporary file left behind would
    // appear in the set.
    for (const auto& entry : fs::directory_iterator(releases)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"TALUS.exe", "builds", "current", "latest"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(releases / "builds"), fs::directory_iterator()), 1);
    // Reading through current gives the same game, so that link leads to the one build in builds.
    EXPECT_EQ(read_text_file(releases / "current" / "TALUS.exe"), game);
}

TEST(Talusctl, PublishRefusesAnEmptyOrTooLargeGame) {
    struct Case {
        std::uintmax_t size;
        std::string_view message;
    };
    // Both sides of the allowed range: no bytes at all, and one byte more than the limit of
    // 524,288,000.
    const Case cases[] = {{0, "is empty"}, {524'288'001, "more than the 524288000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TempFolder folder;
        write_text_file(folder.path() / "game.bin", "");
        fs::resize_file(folder.path() / "game.bin", c.size);  // sparse: takes no disk space
        const fs::path releases = folder.path() / "releases";
        const ToolRun run = talusctl({"publish", "--key", write_seed_file(folder.path()).string(), "--version", "1",
                                      (folder.path() / "game.bin").string(), releases.string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.error.find(c.message), std::string::npos) << run.error;
        // Neither name may exist after a refusal, or a server on this folder would offer a build
        // that was never accepted.
        EXPECT_FALSE(fs::exists(releases / "TALUS.exe"));
        EXPECT_FALSE(fs::exists(releases / "latest"));
    }
}

// The newcomer's road: publish with the build's key, serve, check, install, verify.
TEST(Talusctl, PublishServeDownloadVerify) {
    // release check, download and verify take no key argument: they use the public key built into
    // the program. A build signed with any other seed would be rejected, so the test can run only
    // when the build uses the development key.
    if (!talus::testing::build_signing_key()) {
        GTEST_SKIP() << "the build's release key is not the development key, whose seed this test signs with";
    }
    TempFolder folder;
    std::string game(200'000, '\0');
    // As 13 and 256 share no factor, the pattern takes every byte value, line ends and zeros
    // included, before it repeats.
    for (std::size_t i = 0; i < game.size(); ++i) {
        game[i] = static_cast<char>(i * 13 % 256);
    }
    write_text_file(folder.path() / "game.bin", game);
    const fs::path releases = folder.path() / "releases";
    const fs::path installed = folder.path() / "installed";
    const std::string key_file = std::string(talus::settings::dev_keys_folder) + "/release.key";
    const ToolRun published = talusctl({"publish", "--key", key_file, "--version", "2024.05.01.1200", "--note", "hello",
                                        (folder.path() / "game.bin").string(), releases.string()});
    ASSERT_EQ(published.status, 0) << published.error;
    ServerProcess server(releases);
    const std::string digest = talus::crypto::hex_encode(talus::crypto::sha256(talus::testing::bytes_of(game)));
    // The tool prints a release with its members in alphabetical order, while the signed
    // description starts with version. The text therefore differs from the first line of latest
    // although the values are the same.
    const std::string release_json =
        R"({"notes":["hello"],"sha256":")" + digest + R"(","size":200000,"version":"2024.05.01.1200"})";

    const ToolRun check = talusctl({"release", "check", server.address()});
    EXPECT_EQ(check.status, 0) << check.error;
    EXPECT_EQ(check.output, "reached true\nrelease " + release_json + "\n");

    // Before any download the answer is none, which is distinct from the false given further down
    // for a damaged game.
    EXPECT_EQ(talusctl({"release", "verify", installed.string()}).output, "none\n");

    const ToolRun download = talusctl({"release", "download", server.address(), installed.string()});
    EXPECT_EQ(download.status, 0) << download.error;
    // The number of progress lines depends on how the data arrives, so only the last is fixed: it
    // must report all 200000 bytes. Braces, brackets and dots of the JSON are escaped before it
    // joins the pattern, so 2024.05 becomes 2024\.05 and matches only itself.
    EXPECT_TRUE(std::regex_match(
        download.output, std::regex("(progress [0-9]+ [0-9]+\n)*progress 200000 [0-9]+\ninstalled " +
                                    std::regex_replace(release_json, std::regex(R"([{}\[\]\.])"), R"(\$&)") + "\n")))
        << download.output;
    EXPECT_EQ(read_text_file(installed / "TALUS.exe"), game);

    const ToolRun verified = talusctl({"release", "verify", installed.string()});
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.output, "true\n");
    std::string changed = game;
    // One bit of the last byte is flipped and the size stays the same. Only a digest over the
    // entire file can notice it.
    changed.back() ^= 0x01;
    write_text_file(installed / "TALUS.exe", changed);
    EXPECT_EQ(talusctl({"release", "verify", installed.string()}).output, "false\n");

    // 2025 is newer than the 2024.05.01.1200 on offer, so the download is refused as a step back.
    // The message goes to standard output as an error line, in the same form as the tool's other
    // results.
    const ToolRun older =
        talusctl({"release", "download", server.address(), installed.string(), "--installed", "2025"});
    EXPECT_EQ(older.status, 1);
    EXPECT_EQ(older.output, "error " + std::string(talus::older_build_text) + "\n");
    // An equal version is not older, so the download goes ahead. It replaces the game damaged
    // above, which the last verify confirms.
    const ToolRun repair =
        talusctl({"release", "download", server.address(), installed.string(), "--installed", "2024.05.01.1200"});
    EXPECT_EQ(repair.status, 0) << repair.output;
    EXPECT_EQ(talusctl({"release", "verify", installed.string()}).output, "true\n");
}

TEST(Talusctl, ReleaseCheckOfAClosedPort) {
    const ToolRun run = talusctl({"release", "check", closed_address()});
    EXPECT_EQ(run.status, 1);
    // reached false separates a server that could not be contacted from one that answered without
    // a usable release. The status is 1, yet the result is still printed on standard output.
    EXPECT_EQ(run.output, "reached false\nerror " + std::string(talus::server_unreachable_text) + "\n");
}

TEST(Talusctl, KeygenAccountPrintsAFreshX25519Pair) {
    const ToolRun first = talusctl({"keygen", "account"});
    const ToolRun second = talusctl({"keygen", "account"});
    ASSERT_EQ(first.status, 0) << first.error;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(first.output, match, std::regex("private ([0-9a-f]{64})\npublic ([0-9a-f]{64})\n")))
        << first.output;
    std::array<std::uint8_t, 32> private_key{};
    ASSERT_TRUE(talus::crypto::hex_decode_into(match[1].str(), private_key));
    // An account key is an X25519 key. The same 32 bytes taken as an Ed25519 seed would give
    // another public key, so this check also catches the wrong kind of pair.
    EXPECT_EQ(talus::crypto::hex_encode(talus::crypto::x25519::public_key(private_key)), match[2].str());
    EXPECT_NE(first.output, second.output);
}

// keygen server writes what talus-server reads, readable by its owner only,
// and prints what the launcher is built with.
TEST(Talusctl, KeygenServerWritesTheServersFilesAndPrintsTheLaunchersSettings) {
    TempFolder folder;
    // Two levels that do not exist yet, so the command has to create the whole path.
    const fs::path keys = folder.path() / "etc" / "talus";
    const ToolRun run = talusctl({"keygen", "server", keys.string()});
    ASSERT_EQ(run.status, 0) << run.error;
    std::smatch match;
    // The whole output must match, so the private key cannot be printed along with the public one.
    // It is found only in account.key.
    ASSERT_TRUE(std::regex_match(run.output, match, std::regex("public ([0-9a-f]{64})\ntoken ([A-Za-z0-9]{12})\n")))
        << run.output;
    const std::string public_key = match[1].str();
    EXPECT_EQ(read_text_file(keys / "access.token"), match[2].str() + "\n");
    const std::string private_text = read_text_file(keys / "account.key");
    ASSERT_TRUE(std::regex_match(private_text, std::regex("[0-9a-f]{64}\n"))) << private_text;
    std::array<std::uint8_t, 32> private_key{};
    ASSERT_TRUE(talus::crypto::hex_decode_into(private_text.substr(0, 64), private_key));
    EXPECT_EQ(talus::crypto::hex_encode(talus::crypto::x25519::public_key(private_key)), public_key);
    for (const char* name : {"account.key", "access.token"}) {
        // The mask keeps the nine permission bits, and the expected value is 0600. Any access for
        // the group or for others fails the test.
        EXPECT_EQ(fs::status(keys / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
    }

    // The server starts on both files and answers account requests to the printed key.
    TempFolder releases;
    // The Argon2 settings are lowered to keep password hashing quick in a test. They have no
    // bearing on the keys under test.
    ServerProcess server(releases.path(),
                         {"--account-key", (keys / "account.key").string(), "--token-file",
                          (keys / "access.token").string(), "--argon2-memory", "64", "--argon2-passes", "1"});
    // The ticket 00 was not issued by this server, and what the answer says about it does not
    // matter. An answer that begins with ok shows that the exchange worked, and so that the
    // printed public key matches the private one in the file.
    const ToolRun checked = talusctl({"account", server.address(), public_key, R"({"do":"check","ticket":"00"})"});
    EXPECT_EQ(checked.status, 0) << checked.output << checked.error;
    EXPECT_EQ(checked.output.rfind("ok ", 0), 0u) << checked.output;
}

// A file already there is never replaced, and nothing else is written.
TEST(Talusctl, KeygenServerKeepsAnExistingFile) {
    // Both directions are needed. If each file were checked only when its turn to be written came,
    // one of the two cases would leave a new file beside the old one. Both must be checked before
    // either is written.
    const struct {
        const char* existing;
        const char* other;
    } cases[] = {{"account.key", "access.token"}, {"access.token", "account.key"}};
    for (const auto& row : cases) {
        TempFolder folder;
        write_text_file(folder.path() / row.existing, "kept\n");
        const ToolRun run = talusctl({"keygen", "server", folder.path().string()});
        EXPECT_EQ(run.status, 1) << row.existing;
        // No key or token is printed for a pair that was not saved, or a launcher could be built
        // with settings that no server has.
        EXPECT_EQ(run.output, "") << row.existing;
        EXPECT_NE(run.error.find(row.existing), std::string::npos) << run.error;
        EXPECT_EQ(read_text_file(folder.path() / row.existing), "kept\n");
        EXPECT_FALSE(fs::exists(folder.path() / row.other)) << row.other;
    }
}

TEST(Talusctl, HelpPrintsTheUsageOnStandardOutput) {
    const ToolRun run = talusctl({"--help"});
    // Asking for help is a success, so the text goes to standard output, where it can be piped,
    // and standard error stays empty.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.rfind("usage: talusctl COMMAND [ARGUMENTS]\n", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("  talusctl keygen server FOLDER\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.error, "");
}

TEST(Talusctl, AccountRegistersAndSignsInAgainstTheServer) {
    TempFolder releases;
    TempFolder data;
    // The accounts live in a folder of this test, so each run starts without any and the nick is
    // free to register. The low Argon2 settings keep the several password checks fast.
    ServerProcess server(releases.path(), {"--db", (data.path() / "accounts.sqlite3").string(), "--argon2-memory", "64",
                                           "--argon2-passes", "1"});
    const std::string key = talus::settings::account_key;
    const ToolRun registered =
        talusctl({"account", server.address(), key, R"({"do":"register","nick":"Иван_99","password":"пароль12345"})"});
    ASSERT_EQ(registered.status, 0) << registered.error;
    std::smatch match;
    // Two groups of four characters. The set leaves out 0, 1, I, L, O and U.
    const std::string code = "\"[2-9A-HJKMNP-TV-Z]{4}-[2-9A-HJKMNP-TV-Z]{4}\"";
    // Eleven codes followed by a comma and one without make twelve. The braces and brackets of the
    // JSON are escaped because they have a meaning in a pattern.
    ASSERT_TRUE(std::regex_match(registered.output, match,
                                 std::regex("ok \\{\"Ok\":\\{\"codes\":\\[(" + code + ",){11}" + code +
                                            "\\],\"nick\":\"Иван_99\",\"ticket\":\"([0-9a-f]{64})\"\\}\\}\n")))
        << registered.output;
    // Group 1 is the repeated code with its comma, so the ticket is group 2.
    const std::string ticket = match[2].str();

    // The key text may carry white space, as a file's content does.
    const ToolRun logged_in = talusctl(
        {"account", server.address(), " " + key + "\n", R"({"password":"пароль12345","nick":"иван_99","do":"login"})"});
    EXPECT_EQ(logged_in.status, 0) << logged_in.error;
    // The nick was sent as иван_99 and comes back as Иван_99: letter case is ignored when signing
    // in, for Cyrillic too, and the registered spelling is returned. The members were also sent in
    // another order. The list of codes is empty here, unlike at registration.
    EXPECT_TRUE(std::regex_match(
        logged_in.output,
        std::regex("ok \\{\"Ok\":\\{\"codes\":\\[\\],\"nick\":\"Иван_99\",\"ticket\":\"[0-9a-f]{64}\"\\}\\}\n")))
        << logged_in.output;

    // This is the ticket from the registration, not from the later login. It must still hold, so
    // signing in again does not end an earlier session.
    const ToolRun checked =
        talusctl({"account", server.address(), key, R"({"do":"check","ticket":")" + ticket + R"("})"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.output, R"(ok {"Ok":{"codes":[],"nick":"Иван_99","ticket":")" + ticket + "\"}}\n");

    // An Error response is still a response.
    const ToolRun refused =
        talusctl({"account", server.address(), key, R"({"do":"login","nick":"Иван_99","password":"неверный1"})"});
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.output, "ok {\"Error\":\"" + std::string(talus::server::sign_in_failed_text) + "\"}\n");

    // Neither the password nor the ticket may appear in the server's log, even though both passed
    // through it in the requests above.
    EXPECT_EQ(server.log().find("пароль12345"), std::string::npos);
    EXPECT_EQ(server.log().find(ticket), std::string::npos);
}

TEST(Talusctl, AccountFailuresAndBadRequests) {
    const std::string key = talus::settings::account_key;
    // Status 1 stands for a request that could not be carried out, with an error line on standard
    // output. Status 2 stands for arguments the tool does not accept, with nothing there.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string output;
    };
    // No server listens at any of these addresses, which makes the order of checks visible. A key
    // one character too short or too long gives the key's own message, and a bad request gives
    // status 2. Had the tool connected first, all of them would report a server that is not
    // answering. The bad requests lack the ticket, name nick twice, are not JSON or are left out
    // altogether.
    const Case cases[] = {
        {{"account", closed_address(), key, R"({"do":"check","ticket":"T"})"},
         1,
         "error " + std::string(talus::account::server_not_answering_text) + "\n"},
        {{"account", closed_address(), key.substr(1), R"({"do":"check","ticket":"T"})"},
         1,
         "error " + std::string(talus::account::key_not_set_text) + "\n"},
        {{"account", closed_address(), key + "0", R"({"do":"check","ticket":"T"})"},
         1,
         "error " + std::string(talus::account::key_not_set_text) + "\n"},
        {{"account", closed_address(), key, R"({"do":"check"})"}, 2, ""},
        {{"account", closed_address(), key, R"({"do":"login","nick":"a","nick":"b","password":"p"})"}, 2, ""},
        {{"account", closed_address(), key, "not json"}, 2, ""},
        {{"account", closed_address(), key}, 2, ""},
    };
    for (const Case& c : cases) {
        const ToolRun run = talusctl(c.arguments);
        // The last argument is printed on failure to tell the cases apart. It is the request, or
        // the key in the case that has no request.
        EXPECT_EQ(run.status, c.status) << c.arguments.back();
        EXPECT_EQ(run.output, c.output) << c.arguments.back();
    }
}
