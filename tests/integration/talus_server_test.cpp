// The real talus-server process: the build service over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/sha256.hpp"
#include "server/src/items/items.hpp"
#include "server/src/wire/message.hpp"
#include "src/lib/download.hpp"
#include "src/lib/release_check.hpp"
#include "src/lib/release_description.hpp"
#include "src/lib/server_connection.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/item_client.hpp"
#include "tests/support/release_signing.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/temp_folder.hpp"

using namespace std::chrono_literals;
using talus::platform::Connection;
using talus::testing::read_text_file;
using talus::testing::request;
using talus::testing::ServerProcess;
using talus::testing::TempFolder;
using talus::testing::write_text_file;
namespace fs = std::filesystem;

namespace {

// Short limits, so that a server that stops answering fails a test within seconds. The 5 s one
// bounds a read, and ClosesWithoutAReply relies on it being longer than the 4 s it allows.
const talus::Timeouts quick{2s, 5s, 2s};

// Made once, on the first call, and then shared, so the reference stays good for the whole run.
// publish signs with this key and the tests hand its public_key to the library, so the release key
// in the build settings plays no part here.
const auto& maker() {
    static const auto key = talus::testing::signing_key(0x77);
    return key;
}

// Publishes a build into the folder the way talusctl publish does: each
// file written under another name and renamed into place.
std::string publish(const fs::path& releases, std::string_view version, std::string_view game) {
    // Size and digest are both taken from the bytes written below, so the description always
    // matches its game file.
    const auto digest = talus::crypto::hex_encode(talus::crypto::sha256(talus::testing::bytes_of(game)));
    const auto description =
        talus::testing::signed_description(talus::testing::description_json(version, game.size(), digest), maker());
    // The game is renamed into place before the description, so a description never names a build
    // whose file has yet to arrive. The temporary names are in the same folder because a rename
    // replaces its target in one step only within one file system.
    write_text_file(releases / ".TALUS.exe.new", game);
    fs::rename(releases / ".TALUS.exe.new", releases / "TALUS.exe");
    write_text_file(releases / ".latest.new", description);
    fs::rename(releases / ".latest.new", releases / "latest");
    // Returned so that a test can compare what the server sends with the signed text byte for
    // byte.
    return description;
}

// value() throws when the connection fails, which ends the test at once. Tests that want the
// server's log in the failure message call connect_server themselves.
Connection connect(const ServerProcess& server) {
    auto connection = talus::connect_server(server.address(), quick).value();
    return connection;
}

}  // namespace

TEST(TalusServer, ServesTheDownloadOfTheLibrary) {
    TempFolder releases;
    TempFolder game;
    // 7 and 256 share no factor, so the pattern runs through all 256 byte values before it
    // repeats: byte 37 is 259 % 256 = 3. Zero bytes and line ends are thus included, and a piece
    // lost or moved shows unless it shifts the rest by a multiple of 256.
    std::string file(700'000, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<char>(i * 7 % 256);
    }
    const auto description = publish(releases.path(), "2024.05.01.1200", file);
    ServerProcess server(releases.path());
    const auto installed =
        talus::download_release(game.path(), server.address(), std::nullopt, {}, maker().public_key, quick);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(read_text_file(game.path() / "TALUS.exe"), file);
    EXPECT_EQ(read_text_file(game.path() / "latest"), description);
    // The server logs a connection when it has ended, which may be just after the download
    // returns, hence the wait. Both files in a single line show that the library fetched them over
    // one connection.
    const std::string log = server.wait_for_log_lines(1);
    EXPECT_NE(log.find("@latest " + std::to_string(description.size()) + " bytes; @TALUS.exe 700000 bytes;"),
              std::string::npos)
        << log;
}

TEST(TalusServer, ANewlyPublishedBuildIsServedFromTheNextRequest) {
    TempFolder releases;
    const auto first = publish(releases.path(), "1", "first build");
    ServerProcess server(releases.path());
    // One connection carries all three requests. The second build must therefore be seen by a
    // connection opened before it was published, which fails if the server keeps the files it
    // found at its start or at the connection's.
    auto connection = connect(server);
    EXPECT_EQ(request(connection, talus::items::latest).value(), first);
    const auto second = publish(releases.path(), "2", "second build");
    EXPECT_EQ(request(connection, talus::items::latest).value(), second);
    EXPECT_EQ(request(connection, talus::items::game_file).value(), "second build");
}

// However a client's bytes fall into segments, each request is answered
// once and in order: two written at once, then one sent a byte at a time.
TEST(TalusServer, RequestsAreAnsweredWhateverSegmentsCarryThem) {
    TempFolder releases;
    const auto description = publish(releases.path(), "1", "the game");
    ServerProcess server(releases.path());
    auto connection = connect(server);
    const auto latest = talus::wire::encode_message(
        talus::wire::FileRequest{std::string(talus::items::latest), talus::settings::access_token});
    const auto game = talus::wire::encode_message(
        talus::wire::FileRequest{std::string(talus::items::game_file), talus::settings::access_token});
    std::vector<std::uint8_t> both = latest;
    both.insert(both.end(), game.begin(), game.end());
    ASSERT_TRUE(connection.write_all(both).has_value());
    EXPECT_EQ(talus::testing::read_reply(connection).value_or("?"), description) << server.log();
    EXPECT_EQ(talus::testing::read_reply(connection).value_or("?"), "the game") << server.log();
    for (const std::uint8_t byte : latest) {
        ASSERT_TRUE(connection.write_all(std::span(&byte, 1)).has_value());
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(talus::testing::read_reply(connection).value_or("?"), description) << server.log();
}

// The description is sent from memory when a launcher could read it and
// from the file when it is longer: whole either way, and an empty one too.
TEST(TalusServer, ADescriptionOfAnySizeIsServedWhole) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{65'536}, std::size_t{65'537}, std::size_t{200'000}}) {
        SCOPED_TRACE(size);
        TempFolder releases;
        std::string description(size, 'd');
        write_text_file(releases.path() / "latest", description);
        write_text_file(releases.path() / "TALUS.exe", "game");
        ServerProcess server(releases.path());
        auto connection = connect(server);
        EXPECT_EQ(request(connection, talus::items::latest).value_or("?"), description) << server.log();
        EXPECT_EQ(request(connection, talus::items::game_file).value_or("?"), "game") << server.log();
    }
}

// The server keeps the build it found until something in its folders
// changes; whatever the change, the very next request sees it. Each case
// starts from builds/1 behind the `current` link, asks once (so the build
// is held), changes the folders and asks again at once.
TEST(TalusServer, EveryKindOfChangeToTheFoldersIsSeenByTheNextRequest) {
    struct Case {
        const char* name;
        void (*change)(const fs::path& releases);
        const char* then;  // the description then served; empty: none, the connection closed
    };
    const auto link_to = [](const fs::path& releases, const char* target) {
        fs::create_directory_symlink(target, releases / ".current.new");
        fs::rename(releases / ".current.new", releases / "current");
    };
    static const auto put = [](const fs::path& folder, const char* description) {
        fs::create_directories(folder);
        write_text_file(folder / "latest", description);
        write_text_file(folder / "TALUS.exe", "game");
    };
    const Case cases[] = {
        {"the link switched to another build",
         [](const fs::path& releases) {
             put(releases / "builds" / "2", "build 2");
             fs::create_directory_symlink("builds/2", releases / ".current.new");
             fs::rename(releases / ".current.new", releases / "current");
         },
         "build 2"},
        {"the description written over in place",
         [](const fs::path& releases) { write_text_file(releases / "builds" / "1" / "latest", "build 1, again"); },
         "build 1, again"},
        {"the build's folder renamed away",
         [](const fs::path& releases) { fs::rename(releases / "builds" / "1", releases / "builds" / "old"); }, ""},
        {"the folder of builds replaced by another",
         [](const fs::path& releases) {
             fs::rename(releases / "builds", releases / "builds.old");
             put(releases / "builds" / "1", "another build 1");
         },
         "another build 1"},
        {"the link removed, the releases folder holding the files",
         [](const fs::path& releases) {
             fs::remove(releases / "current");
             put(releases, "files in the releases folder");
         },
         "files in the releases folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder releases;
        put(releases.path() / "builds" / "1", "build 1");
        link_to(releases.path(), "builds/1");
        ServerProcess server(releases.path());
        auto before = connect(server);
        ASSERT_EQ(request(before, talus::items::latest).value_or("?"), "build 1") << server.log();
        c.change(releases.path());
        auto after = connect(server);
        EXPECT_EQ(request(after, talus::items::latest).value_or(""), c.then) << server.log();
    }
}

// A launcher that finds the announced length wrong, or a player who quits,
// closes while the game file is still being sent: that ends this transfer
// only, never the server.
TEST(TalusServer, AClientLeavingDuringTheGameFileDoesNotStopTheServer) {
    TempFolder releases;
    // NOLINTNEXTLINE(bugprone-string-constructor): a build this large is the point
    const auto description = publish(releases.path(), "1", std::string(30'000'000, 'g'));
    ServerProcess server(releases.path());
    const talus::wire::Message message =
        talus::wire::FileRequest{std::string(talus::items::game_file), talus::settings::access_token};
    // Several clients leave in turn, so a server that survives one broken transfer but not the
    // next is noticed too.
    for (int client = 0; client < 3; ++client) {
        auto leaving = talus::connect_server(server.address(), quick);
        ASSERT_TRUE(leaving.has_value()) << leaving.error() << "\n" << server.log();
        ASSERT_TRUE(talus::wire::send_message(*leaving, message).has_value());
        // Once the length has arrived, the server has found the file and begun its reply. Closing
        // earlier could end the connection before any transfer had started. The 30,000,000 bytes
        // are far more than the length read here, so the rest is left behind.
        std::array<std::uint8_t, talus::items::length_size> length{};
        ASSERT_TRUE(leaving->read_exact(length).has_value()) << server.log();
    }  // closed with the file's bytes unread
    (void)server.wait_for_log_lines(3);
    // The three log lines waited for above show that the broken transfers are over, so this
    // request meets the server after it has dealt with them.
    auto next = talus::connect_server(server.address(), quick);
    ASSERT_TRUE(next.has_value()) << next.error() << "\n" << server.log();
    EXPECT_EQ(request(*next, talus::items::latest).value_or(""), description) << server.log();
}

TEST(TalusServer, ClosesWithoutAReply) {
    TempFolder releases;
    publish(releases.path(), "1", "game");
    // A folder with no build in it, for the server that has nothing to send even to a correct
    // request.
    TempFolder empty;
    ServerProcess server(releases.path());
    ServerProcess no_build(empty.path());

    const auto frame = [](const talus::wire::Message& message) { return talus::wire::encode_message(message); };
    const std::string wrong_token = "WrongToken12";
    struct Case {
        std::string_view what;
        // A reference, so both servers must be declared before the cases and outlive them.
        const ServerProcess& target;
        std::vector<std::uint8_t> sent;
    };
    const Case cases[] = {
        {"wrong token", server, frame(talus::wire::FileRequest{"@latest", wrong_token})},
        {"empty token", server, frame(talus::wire::FileRequest{"@latest", ""})},
        {"another name", server, frame(talus::wire::FileRequest{"@other", talus::settings::access_token})},
        {"the file name without @", server, frame(talus::wire::FileRequest{"latest", talus::settings::access_token})},
        {"a path", server, frame(talus::wire::FileRequest{"@../latest", talus::settings::access_token})},
        {"another message type", server, frame(talus::wire::Type2{})},
        {"a frame the reader refuses", server, {0x00, 0x00, 0x0E}},
        {"an unknown type", server, {0x01, 0x00, 0x63}},
        {"no build: @latest", no_build, frame(talus::wire::FileRequest{"@latest", talus::settings::access_token})},
        {"no build: @TALUS.exe", no_build,
         frame(talus::wire::FileRequest{"@TALUS.exe", talus::settings::access_token})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto connection = connect(c.target);
        ASSERT_TRUE(connection.write_all(c.sent).has_value());
        std::array<std::uint8_t, 1> byte{};
        // A time-out also leaves got without a value, so the check on got alone would pass for a
        // server that merely stays silent. The clock tells the two apart: a silent server takes 5
        // s and misses the 4 s limit.
        const auto started = std::chrono::steady_clock::now();
        const auto got = connection.read_some(byte);
        // Closed with nothing sent: the end of the stream, or a reset when
        // the server left bytes of ours unread. Not the 5 s time-out.
        EXPECT_TRUE(!got || *got == 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    }
    // One line per connection, and never a token.
    const std::string log = server.wait_for_log_lines(8);
    // Eight of the cases go to this server and two to no_build. The ninth line end belongs to a
    // line that is not about a connection.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 9) << log;
    EXPECT_EQ(log.find(talus::settings::access_token), std::string::npos) << log;
    EXPECT_EQ(log.find(wrong_token), std::string::npos) << log;
    // The name asked for is the client's own text, and it is kept out of the log like the tokens.
    EXPECT_EQ(log.find("@other"), std::string::npos) << log;
    // A server without a build closes the connection just as it does for a bad request. The
    // library must still report it as reached, with the text for a missing build, and not as
    // unreachable.
    const auto check = talus::check_release(no_build.address(), maker().public_key, quick);
    EXPECT_TRUE(check.reached);
    EXPECT_EQ(check.outcome.error(), talus::no_build_text);
}

TEST(TalusServer, AConnectionBeyondTheLimitIsClosedAndTheOthersGoOn) {
    TempFolder releases;
    const auto description = publish(releases.path(), "1", "game");
    ServerProcess server(releases.path(), {"--max-connections", "1"});
    auto first = connect(server);
    // A finished request proves that the server has counted this connection. After connect alone
    // it could still be waiting to be accepted, and the second might take the only place.
    ASSERT_EQ(request(first, talus::items::latest).value(), description);  // being served now

    // Connecting succeeds even beyond the limit, because the system completes the handshake before
    // the server decides. The refusal shows only at the first read.
    auto second = connect(server);
    std::array<std::uint8_t, 1> byte{};
    const auto refused = second.read_some(byte);
    // Stricter than in ClosesWithoutAReply: nothing was sent here, so no unread bytes can turn the
    // close into a reset, and a plain end of stream is expected.
    ASSERT_TRUE(refused.has_value()) << refused.error();
    EXPECT_EQ(*refused, 0U);

    EXPECT_EQ(request(first, talus::items::game_file).value(), "game");
    first = Connection(std::move(second));  // closes the first connection

    // The server sees that close when it next reads the first connection, a
    // moment later, and frees its place; then a new connection is served again.
    std::expected<std::string, std::string> served = std::unexpected(std::string("not tried"));
    // Each attempt needs a new connection, since a refused one stays closed. The pauses alone give
    // the server about 2 s (100 times 20 ms) to free the place.
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        std::this_thread::sleep_for(20ms);
        auto third = connect(server);
        served = request(third, talus::items::latest);
    }
    EXPECT_EQ(served.value_or(""), description);
}
