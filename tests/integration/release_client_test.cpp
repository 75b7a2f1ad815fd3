// The release library against scripted servers on loopback: every transport,
// description and download outcome, and what the game folder holds after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/bytes.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/sha256.hpp"
#include "server/src/items/items.hpp"
#include "src/lib/download.hpp"
#include "src/lib/game_files.hpp"
#include "src/lib/release_check.hpp"
#include "src/lib/release_description.hpp"
#include "src/lib/server_connection.hpp"
#include "system_answers.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/release_signing.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/temp_folder.hpp"

using talus::bytes_of;

using namespace std::chrono_literals;
using talus::platform::Connection;
using talus::testing::read_file_request;
using talus::testing::read_text_file;
using talus::testing::ScriptedServer;
using talus::testing::send_bytes;
using talus::testing::send_length;
using talus::testing::TempFolder;
using talus::testing::wait_for_close;
using talus::testing::write_text_file;
namespace fs = std::filesystem;

namespace {

// Short waits keep the failure cases fast; one test below runs the real 20 s.
const talus::Timeouts quick{2s, 1s, 2s};

// Every Build is signed with this key, and its public half is what download() and the CheckRelease
// tests give the library to verify against. The static local derives it once, on first use, and
// later calls return the same object.
const talus::testing::SigningKey& maker() {
    static const auto key = talus::testing::signing_key(0x33);
    return key;
}

// One build in the three forms a test needs: the bytes of the game, the signed text as it goes
// over the wire, and the Release the client should read out of that text. make_build keeps them
// consistent, so a test that wants a mismatch asks for it through Faults.
struct Build {
    std::vector<std::uint8_t> game;
    std::string description;
    talus::Release release;
};

// Builds with different patterns differ at every position, so a test that passes 1 for the old
// build and 2 for the new one can tell from the bytes which of them is on disk.
Build make_build(std::string version, std::size_t size, std::uint8_t pattern = 7) {
    Build build;
    build.game.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The cast keeps the low eight bits: with pattern 7, index 8 gives 8 * 31 + 7 = 255 and
        // index 9 gives 286, stored as 30. As 31 is odd, all 256 values occur before the sequence
        // repeats, so a shifted or missing piece changes the content.
        build.game[i] = static_cast<std::uint8_t>(i * 31 + pattern);
    }
    // The digest is taken from the finished bytes and goes into both the expected Release and the
    // signed text, so a change to the bytes has to happen before this step.
    const auto digest = talus::crypto::hex_encode(talus::crypto::sha256(build.game));
    build.release = {std::move(version), size, digest, {"note"}};
    build.description = talus::testing::signed_description(
        talus::testing::description_json(build.release.version, size, digest, build.release.notes), maker());
    return build;
}

// How the scripted server departs from a good one while serving TALUS.exe.
struct Faults {
    // Changes just the number sent ahead of the body; the body itself keeps its true length.
    std::optional<std::uint32_t> announced_length;  // instead of the true size
    // Values above the size of the game are cut down to it in serve(). Zero is a real choice and
    // means a length with no body, while an absent value means the whole body.
    std::optional<std::size_t> body_bytes;          // close after this many body bytes
    bool stall_after_body = false;                  // stay silent instead of closing
    bool corrupt_last_byte = false;
    // Must be above zero, because the sending loop advances by it. The default of 1,048,576 is
    // larger than any game built here, so an unpaced body goes out in one piece.
    std::size_t chunk = 1 << 20;               // send the body in pieces of this size
    std::chrono::milliseconds chunk_delay{0};  // with this pause between them
};

Faults announcing(std::uint32_t length) {
    Faults faults;
    faults.announced_length = length;
    return faults;
}

// With stall false the client sees the connection end early; with stall true it sees silence and
// has to run into its own receive time-out.
Faults cut_after(std::size_t body_bytes, bool stall = false) {
    Faults faults;
    faults.body_bytes = body_bytes;
    faults.stall_after_body = stall;
    return faults;
}

// The length stays right, so the client can notice the damage only by hashing the complete file.
Faults corrupted() {
    Faults faults;
    faults.corrupt_last_byte = true;
    return faults;
}

// The pause also follows the last piece, so a transfer of n pieces keeps the script busy for at
// least n pauses.
Faults paced(std::size_t chunk, std::chrono::milliseconds delay) {
    Faults faults;
    faults.chunk = chunk;
    faults.chunk_delay = delay;
    return faults;
}

// Serves "@latest" and then "@TALUS.exe" on one connection.
ScriptedServer::Script serve(const Build& build, Faults faults = {}, std::atomic<bool>* game_requested = nullptr) {
    // The build is captured by reference and has to outlive the server that runs this script, as
    // does the flag behind game_requested. The faults are copied, so a temporary such as
    // cut_after(0) is fine.
    return [&build, faults, game_requested](Connection& connection) {
        const auto first = read_file_request(connection);
        // A wrong name or token ends the script without a reply, so a client that asks in the
        // wrong order or without the token fails its test with an error instead of a download.
        if (!first || first->name != talus::items::latest || first->token != talus::settings::access_token) {
            return;
        }
        send_length(connection, static_cast<std::uint32_t>(build.description.size()));
        send_bytes(connection, bytes_of(build.description));
        const auto second = read_file_request(connection);
        // Also the normal way out when the client refuses the described build and hangs up: no
        // second request arrives, and the flag below stays false.
        if (!second || second->name != talus::items::game_file) {
            return;
        }
        // Set before any reply to the second request, so the flag records that the game was asked
        // for even when the transfer then fails.
        if (game_requested != nullptr) {
            *game_requested = true;
        }
        send_length(connection, faults.announced_length.value_or(static_cast<std::uint32_t>(build.game.size())));
        // A copy, because the fault below changes it while the test still compares against the
        // untouched build.
        auto body = build.game;
        if (faults.corrupt_last_byte) {
            // Flipping all eight bits guarantees a different byte whatever was there. The game
            // must not be empty, since back() needs an element.
            body.back() ^= 0xFF;
        }
        const std::size_t length = std::min(faults.body_bytes.value_or(body.size()), body.size());
        for (std::size_t at = 0; at < length; at += faults.chunk) {
            // The last piece may be shorter: a length of 10,000 in chunks of 4,096 goes out as
            // 4,096, 4,096 and 1,808.
            send_bytes(connection, std::span(body).subspan(at, std::min(faults.chunk, length - at)));
            std::this_thread::sleep_for(faults.chunk_delay);
        }
        if (faults.stall_after_body) {
            // Ten seconds is longer than the receive time-outs used with this script (1 s and 5
            // s), so it is the client that gives up, and the wait ends as soon as it closes.
            wait_for_close(connection, 10s);
        }
    };
}

// Answers "@latest" with a length and these bytes (or only a length).
ScriptedServer::Script describe(std::uint32_t length, std::string body, bool stall = false) {
    // The script owns its text, so callers may pass temporaries. The length is deliberately
    // independent of the text's size: describe(100, "short") promises 100 bytes and delivers five.
    return [length, body = std::move(body), stall](Connection& connection) {
        if (!read_file_request(connection)) {
            return;
        }
        send_length(connection, length);
        send_bytes(connection, bytes_of(body));
        if (stall) {
            // Longer than the library's real 20 s receive time-out, so even the test that uses it
            // sees the client end the silence, not the server.
            wait_for_close(connection, 30s);
        }
    };
}

// What one download returned and what it called back on the way. reports and report_times share
// their indexes, and so do announced and announced_after_reports.
struct Download {
    std::expected<talus::FetchedRelease, std::string> outcome;
    std::vector<talus::ProgressReport> reports;
    std::vector<std::chrono::steady_clock::time_point> report_times;
    std::vector<talus::Release> announced;  // on_release, with reports.size() when it came
    std::vector<std::size_t> announced_after_reports;
};

// Runs one download against the test key and records its callbacks. Without an installed version
// there is nothing for the version guard to compare, so any offered version is accepted. The
// callbacks write into the local result, so they may run only until download_release returns.
Download download(const fs::path& folder, const std::string& address,
                  std::optional<std::string_view> installed = std::nullopt, const talus::Timeouts& timeouts = quick) {
    // The outcome starts as an error so that no FetchedRelease has to be made up; the call below
    // replaces it.
    Download result{std::unexpected(std::string()), {}, {}, {}, {}};
    const talus::DownloadReports reports{
        .on_release =
            [&](const talus::Release& release) {
                result.announced.push_back(release);
                // Stores how many progress reports had come before this announcement; 0 proves
                // that the announcement was first.
                result.announced_after_reports.push_back(result.reports.size());
            },
        .on_progress =
            [&](const talus::ProgressReport& report) {
                result.reports.push_back(report);
                // Taken on arrival, so the tests can measure the gaps between reports from the
                // caller's side.
                result.report_times.push_back(std::chrono::steady_clock::now());
            },
    };
    result.outcome = talus::download_release(folder, address, installed, reports, maker().public_key, timeouts);
    return result;
}

std::string file_text(const fs::path& path) { return read_text_file(path); }

}  // namespace

TEST(ConnectServer, AddressForms) {
    // A closed loopback port: bind one, note it, close it.
    std::string closed;
    {
        // Port 0 lets the system pick a free port. The listener closes at the end of this block,
        // which leaves an address that was just valid but that nobody answers.
        auto listener = talus::platform::Listener::bind("127.0.0.1:0").value();
        closed = "127.0.0.1:" + std::to_string(listener.port());
    }
    struct Case {
        std::string address;
        std::string_view message;
    };
    // 65536 is one above the highest port, and the last address has a colon with nothing after it.
    // Both must fail like a dead server instead of being wrapped round or replaced by the default
    // port.
    const Case cases[] = {
        {closed, talus::server_unreachable_text},
        {"localhost:http", talus::server_unreachable_text},  // a colon: never given the default port
        {"127.0.0.1:65536", talus::server_unreachable_text},
        {"127.0.0.1:", talus::server_unreachable_text},
    };
    for (const Case& c : cases) {
        const auto connection = talus::connect_server(c.address, quick);
        // An ASSERT, because calling error() on a result that holds a connection is undefined.
        ASSERT_FALSE(connection.has_value()) << c.address;
        EXPECT_EQ(connection.error(), c.message) << c.address;
    }
}

TEST(ConnectServer, AddressWithoutPortUsesPort27015) {
    // The default port is fixed inside the library, so this test cannot pick a free one and is
    // skipped where the port is taken.
    auto listener = talus::platform::Listener::bind("127.0.0.1:27015");
    if (!listener) {
        GTEST_SKIP() << "port 27015 is in use here: " << listener.error();
    }
    // accept() blocks, so it runs beside the connecting thread. The join has to come before the
    // listener goes out of scope, because the thread uses it by reference.
    std::thread accept([&] { (void)listener->accept(); });
    const auto connection = talus::connect_server("127.0.0.1", quick);
    accept.join();
    EXPECT_TRUE(connection.has_value());
}

TEST(RequestFile, SendsTheFileRequestBytesAndReadsALittleEndianLength) {
    std::vector<std::uint8_t> received;
    ScriptedServer server([&](Connection& connection) {
        // The whole request: 2 bytes of frame length, 1 of type, 2 + 7 for the name and 2 + 12 for
        // the token make 26. The frame length does not count itself, hence 24 on the wire.
        received.resize(26);
        if (!connection.read_exact(received)) {
            return;
        }
        // Sent only after the request was read in full, so once request_file has the length,
        // received is complete and can be compared.
        send_bytes(connection, std::vector<std::uint8_t>{0x10, 0x00, 0x00, 0x00});
        wait_for_close(connection, 5s);
    });
    auto connection = talus::connect_server(server.address(), quick).value();
    const auto length = talus::request_file(connection, talus::items::latest);
    ASSERT_TRUE(length.has_value());
    EXPECT_EQ(*length, 16U);                                              // 0x10 0x00 0x00 0x00 is 16, not 268,435,456
    connection = talus::connect_server(server.address(), quick).value();  // lets the script end
    // Frame length 24, type 14, the name as a Text, the token as a Text.
    const std::string expected = std::string("\x18\x00\x0e\x07\x00", 5) + std::string(talus::items::latest) +
                                 std::string("\x0c\x00", 2) + talus::settings::access_token;
    // The explicit counts 5 and 2 in the expected text keep its zero bytes; a plain literal would
    // end at the first of them.
    EXPECT_EQ(std::string(received.begin(), received.end()), expected);
}

// The message depends on how far the reply got. Before the four length bytes are complete it is
// no_build_text, after them a missing byte is connection_lost_text, and a complete text that fails
// its checks is damaged_description_text. An excessive length is refused on the number alone.
TEST(CheckRelease, Outcomes) {
    const Build build = make_build("2024.05.01.1200", 100);
    const auto other = talus::testing::signing_key(0x44);
    const std::string json = talus::testing::description_json("2024.05.01.1200", 100, build.release.sha256);
    // The same facts as the object form, given by position: version, size, digest, notes.
    const std::string array_json = R"(["2024.05.01.1200", 100, ")" + build.release.sha256 + R"(", ["note"]])";
    // Exactly the largest permitted size. It carries no signature, so damaged_description_text
    // shows that it was read and judged, not refused for its length.
    const std::string big(talus::items::max_description_size, 'x');

    struct Case {
        std::string_view what;
        ScriptedServer::Script script;
        std::expected<talus::Release, std::string_view> expected;
    };
    // The JSON was made without notes, so this case expects an empty list where the array form
    // expects one note.
    const std::string with_cr = talus::testing::signed_description(json + "\r", maker());
    const Case cases[] = {
        {"close at once", [](Connection&) {}, std::unexpected(talus::no_build_text)},
        {"close on the request", [](Connection& c) { (void)read_file_request(c); },
         std::unexpected(talus::no_build_text)},
        {"half of the length",
         [](Connection& c) {
             (void)read_file_request(c);
             // Two of the four length bytes, after which the script ends and the connection
             // closes.
             send_bytes(c, std::vector<std::uint8_t>{5, 0});
         },
         std::unexpected(talus::no_build_text)},
        {"length then less than announced", describe(100, "short"), std::unexpected(talus::connection_lost_text)},
        {"length then silence", describe(100, "", true), std::unexpected(talus::connection_lost_text)},
        {"announced 65,536 is read", describe(65'536, big), std::unexpected(talus::damaged_description_text)},
        {"announced 65,537 is refused unread", describe(65'537, "", true),
         std::unexpected(talus::description_too_large_text)},
        {"announced 0", describe(0, ""), std::unexpected(talus::damaged_description_text)},
        {"a good description", describe(static_cast<std::uint32_t>(build.description.size()), build.description),
         talus::Release{"2024.05.01.1200", 100, build.release.sha256, {"note"}}},
        {"carriage return before the signature line", describe(static_cast<std::uint32_t>(with_cr.size()), with_cr),
         talus::Release{"2024.05.01.1200", 100, build.release.sha256, {}}},
        {"array form",
         [&](Connection& c) {
             const auto text = talus::testing::signed_description(array_json, maker());
             describe(static_cast<std::uint32_t>(text.size()), text)(c);
         },
         talus::Release{"2024.05.01.1200", 100, build.release.sha256, {"note"}}},
        {"signed by another key",
         [&](Connection& c) {
             // The JSON is valid and the signature is well made; only the key differs, so nothing
             // but the signature check can refuse it.
             const auto text = talus::testing::signed_description(json, other);
             describe(static_cast<std::uint32_t>(text.size()), text)(c);
         },
         std::unexpected(talus::damaged_description_text)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.script);
        const auto check = talus::check_release(server.address(), maker().public_key, quick);
        // Holds for the failures too: reached says that the connection was made, not that a usable
        // answer came back.
        EXPECT_TRUE(check.reached);
        if (c.expected) {
            ASSERT_TRUE(check.outcome.has_value()) << check.outcome.error();
            EXPECT_EQ(check.outcome->release, *c.expected);
        } else {
            ASSERT_FALSE(check.outcome.has_value());
            EXPECT_EQ(check.outcome.error(), c.expected.error());
        }
    }
}

TEST(CheckRelease, UnreachableServerIsNotReached) {
    std::string closed;
    {
        auto listener = talus::platform::Listener::bind("127.0.0.1:0").value();
        closed = "127.0.0.1:" + std::to_string(listener.port());
    }
    // The counterpart of the table above: with no connection, reached is false, which lets a
    // caller tell a dead server from one with a bad answer.
    const auto check = talus::check_release(closed, maker().public_key, quick);
    EXPECT_FALSE(check.reached);
    EXPECT_EQ(check.outcome.error(), talus::server_unreachable_text);
}

// The one test that waits the real receive time-out of 20 s.
TEST(CheckRelease, TheRealReceiveTimeOutEndsASilentDescription) {
    ScriptedServer server(describe(100, "", true));
    const auto started = std::chrono::steady_clock::now();
    // No Timeouts argument, so the library's own defaults apply.
    const auto check = talus::check_release(server.address(), maker().public_key);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(check.reached);
    EXPECT_EQ(check.outcome.error(), talus::connection_lost_text);
    // The lower bound leaves a second of tolerance. The upper one stays below the 30 s for which
    // the script holds the connection, so a pass means the client's time-out ended the wait.
    EXPECT_GE(waited, 19s);
    EXPECT_LT(waited, 25s);
}

TEST(DownloadRelease, InstallsAndLeavesOnlyTheGameAndItsRecord) {
    TempFolder folder;
    // This folder does not exist yet, so the download has to create it.
    const fs::path game = folder.path() / "game";
    const Build build = make_build("2024.05.01.1200", 300'000);
    ScriptedServer server(serve(build));
    const auto result = download(game, server.address());
    ASSERT_TRUE(result.outcome.has_value()) << result.outcome.error();
    EXPECT_EQ(result.outcome->release, build.release);
    // The description must come back and be stored byte for byte, because its signature covers the
    // exact text and a rewritten copy would no longer verify.
    EXPECT_EQ(std::string(result.outcome->description.begin(), result.outcome->description.end()), build.description);
    EXPECT_EQ(file_text(game / "TALUS.exe"), std::string(build.game.begin(), build.game.end()));
    EXPECT_EQ(file_text(game / "latest"), build.description);
    EXPECT_EQ(fs::status(game / "TALUS.exe").permissions(), talus::testing::executable_permissions);
    EXPECT_FALSE(fs::exists(game / "TALUS.part"));
    EXPECT_FALSE(fs::exists(game / "TALUS.old.exe"));
    ASSERT_FALSE(result.reports.empty());
    EXPECT_EQ(result.reports.back().received, build.game.size());
}

TEST(DownloadRelease, UpdateReplacesTheGameAndRemovesALeftoverOldFile) {
    TempFolder folder;
    const Build old_build = make_build("2024.05.01.1200", 1000, 1);
    const Build new_build = make_build("2024.06.01.1200", 2000, 2);
    // The contents need not match old_build: the installed version reaches the library as an
    // argument, not from this file.
    write_text_file(folder.path() / "TALUS.exe", "old game");
    write_text_file(folder.path() / "TALUS.old.exe", "leftover");
    write_text_file(folder.path() / "latest", old_build.description);
    write_text_file(folder.path() / "other.txt", "untouched");
    ScriptedServer server(serve(new_build));
    // The offered version sorts after the installed one, so the guard lets the update through.
    const auto result = download(folder.path(), server.address(), old_build.release.version);
    ASSERT_TRUE(result.outcome.has_value()) << result.outcome.error();
    EXPECT_EQ(file_text(folder.path() / "TALUS.exe"), std::string(new_build.game.begin(), new_build.game.end()));
    EXPECT_EQ(file_text(folder.path() / "latest"), new_build.description);
    EXPECT_FALSE(fs::exists(folder.path() / "TALUS.old.exe"));
    EXPECT_EQ(file_text(folder.path() / "other.txt"), "untouched");
}

TEST(DownloadRelease, VersionGuard) {
    const Build build = make_build("2024.05.01.1200", 500);
    struct Case {
        std::string_view installed;
        bool downloads;
    };
    // Versions are compared as text. In the last case the offered version equals the first 15
    // characters of the installed one, and a prefix sorts before the longer text.
    const Case cases[] = {
        {"2024.05.01.1200", true},    // the same version: a repair
        {"2024.04.30.2359", true},    // older installed: an update
        {"2024.05.01.1201", false},   // newer installed
        {"2024.05.01.12000", false},  // the offered version is a prefix of it, so older
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed);
        TempFolder folder;
        // Declared outside the inner block because the script writes to it until the server is
        // gone.
        std::atomic<bool> game_requested{false};
        {
            ScriptedServer server(serve(build, {}, &game_requested));
            const auto result = download(folder.path(), server.address(), c.installed);
            EXPECT_EQ(result.outcome.has_value(), c.downloads);
            if (!c.downloads) {
                EXPECT_EQ(result.outcome.error(), talus::older_build_text);
                EXPECT_FALSE(fs::exists(folder.path() / "TALUS.part"));
            }
        }  // the script has ended
        // Checks both directions: an accepted build is asked for, and a refused one is dropped
        // after its description without a request for the game.
        EXPECT_EQ(game_requested.load(), c.downloads);
    }
}

// Three kinds of failure leave different traces. A wrong length is noticed before TALUS.part is
// opened, a broken transfer keeps the bytes that arrived, and a wrong digest removes the complete
// but useless file.
TEST(DownloadRelease, FailuresAndWhatTheyLeave) {
    const Build installed = make_build("2024.05.01.1200", 1000, 1);
    const Build offered = make_build("2024.06.01.1200", 200'000, 2);
    struct Case {
        std::string_view what;
        Faults faults;
        std::string_view message;
        // Absent and 0 are different results: with no body at all the file is still there, empty,
        // because it is created once the length has been accepted.
        std::optional<std::size_t> part_size;  // TALUS.part afterwards, or absent
    };
    const Case cases[] = {
        {"announced length one more than size", announcing(200'001), talus::build_changing_text, std::nullopt},
        {"announced length one less than size", announcing(199'999), talus::build_changing_text, std::nullopt},
        {"half the body, then close", cut_after(100'000), talus::connection_lost_text, 100'000},
        {"half the body, then silence", cut_after(100'000, true), talus::connection_lost_text, 100'000},
        {"nothing after the length, then close", cut_after(0), talus::connection_lost_text, 0},
        {"last byte differs", corrupted(), talus::digest_mismatch_text, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        write_text_file(folder.path() / "TALUS.exe", "installed game");
        write_text_file(folder.path() / "latest", installed.description);
        ScriptedServer server(serve(offered, c.faults));
        const auto result = download(folder.path(), server.address(), installed.release.version);
        // Stops the test here if the download succeeded, since error() below needs a failed
        // outcome.
        ASSERT_FALSE(result.outcome.has_value());
        EXPECT_EQ(result.outcome.error(), c.message);
        EXPECT_EQ(fs::exists(folder.path() / "TALUS.part"), c.part_size.has_value());
        if (c.part_size) {
            EXPECT_EQ(fs::file_size(folder.path() / "TALUS.part"), *c.part_size);
        }
        // The installed game is untouched by any failure.
        EXPECT_EQ(file_text(folder.path() / "TALUS.exe"), "installed game");
        // The record has to stay with the game it describes; a new description beside the old game
        // would misstate what is installed.
        EXPECT_EQ(file_text(folder.path() / "latest"), installed.description);
        EXPECT_FALSE(fs::exists(folder.path() / "TALUS.old.exe"));
    }
}

TEST(DownloadRelease, AWrongLengthLeavesAnEarlierPartFileAlone) {
    TempFolder folder;
    const Build build = make_build("1", 1000);
    write_text_file(folder.path() / "TALUS.part", "earlier attempt");
    // The length is checked before the part file is touched. Opening it first would have emptied
    // the earlier attempt.
    ScriptedServer server(serve(build, announcing(1001)));
    EXPECT_EQ(download(folder.path(), server.address()).outcome.error(), talus::build_changing_text);
    EXPECT_EQ(file_text(folder.path() / "TALUS.part"), "earlier attempt");
}

TEST(DownloadRelease, TheNextDownloadStartsAPartialFileFromTheFirstByte) {
    TempFolder folder;
    const Build build = make_build("1", 50'000);
    {
        // The block ends this server before the second one starts; what carries over to the next
        // download is the folder.
        ScriptedServer broken(serve(build, cut_after(20'000)));
        EXPECT_EQ(download(folder.path(), broken.address()).outcome.error(), talus::connection_lost_text);
    }
    ASSERT_EQ(fs::file_size(folder.path() / "TALUS.part"), 20'000U);
    ScriptedServer good(serve(build));
    const auto result = download(folder.path(), good.address());
    ASSERT_TRUE(result.outcome.has_value()) << result.outcome.error();
    // Equality rules out a resumed or appended file: adding the new 50,000 bytes to the 20,000
    // already there would give 70,000.
    EXPECT_EQ(file_text(folder.path() / "TALUS.exe"), std::string(build.game.begin(), build.game.end()));
}

TEST(DownloadRelease, NoGameFileOnTheServer) {
    TempFolder folder;
    const Build build = make_build("1", 10);
    ScriptedServer server([&](Connection& connection) {
        (void)read_file_request(connection);
        // The description is good, so the failure can only come from the second request. It gives
        // the same message as a server without a description.
        send_length(connection, static_cast<std::uint32_t>(build.description.size()));
        send_bytes(connection, bytes_of(build.description));
        (void)read_file_request(connection);  // then close without a reply
    });
    EXPECT_EQ(download(folder.path(), server.address()).outcome.error(), talus::no_build_text);
    EXPECT_FALSE(fs::exists(folder.path() / "TALUS.part"));
}

TEST(DownloadRelease, MessagesOfTheDescriptionPassThrough) {
    TempFolder folder;
    ScriptedServer server(describe(65'537, "", true));
    EXPECT_EQ(download(folder.path(), server.address()).outcome.error(), talus::description_too_large_text);
    // The five announced bytes all arrive, so this is refused for its content and not as a lost
    // connection.
    ScriptedServer forged(describe(5, "x\nabc"));
    EXPECT_EQ(download(folder.path(), forged.address()).outcome.error(), talus::damaged_description_text);
}

TEST(DownloadRelease, AGameFolderThatCannotBeCreated) {
    TempFolder folder;
    write_text_file(folder.path() / "file", "x");
    // A directory cannot be made below a regular file. The disk message also shows the order of
    // work: the folder comes before the connection, or this address would give the unreachable
    // text.
    const auto result = download(folder.path() / "file" / "game", "127.0.0.1:1");
    EXPECT_EQ(result.outcome.error(), std::string(talus::disk_failure_text) + talus::testing::folder_below_file_text());
}

// The first byte is also the last, so the first report and the closing report must not both be
// sent. The speed still has to be positive although hardly any time has passed.
TEST(DownloadRelease, AOneByteGameGivesOneReport) {
    TempFolder folder;
    const Build build = make_build("1", 1);
    ScriptedServer server(serve(build));
    const auto result = download(folder.path(), server.address());
    ASSERT_TRUE(result.outcome.has_value()) << result.outcome.error();
    ASSERT_EQ(result.reports.size(), 1U);
    EXPECT_EQ(result.reports[0].received, 1U);
    EXPECT_GT(result.reports[0].speed, 0);
}

// The description the download fetched is announced before any byte is
// reported; a refused build is not announced.
TEST(DownloadRelease, AnnouncesTheArrivingBuildBeforeItsFirstReport) {
    const Build build = make_build("2024.05.01.1200", 300'000);
    {
        TempFolder folder;
        ScriptedServer server(serve(build));
        const auto result = download(folder.path(), server.address());
        ASSERT_TRUE(result.outcome.has_value()) << result.outcome.error();
        EXPECT_EQ(result.announced, std::vector<talus::Release>{build.release});
        // One element with the value 0: a single announcement, made when no report had come.
        EXPECT_EQ(result.announced_after_reports, std::vector<std::size_t>{0});
    }
    TempFolder folder;
    ScriptedServer server(serve(build));
    // The installed version is one higher in its last digit, so the guard refuses the build after
    // reading its description.
    const auto refused = download(folder.path(), server.address(), "2024.05.01.1201");
    EXPECT_EQ(refused.outcome.error(), talus::older_build_text);
    EXPECT_TRUE(refused.announced.empty());
}

// Silence after half the file: a report about every second with the same
// count and a falling speed, until the receive time-out gives up.
TEST(DownloadRelease, AStallReportsOnceASecondWithAFallingSpeed) {
    TempFolder folder;
    const Build build = make_build("1", 200'000);
    ScriptedServer server(serve(build, cut_after(100'000, true)));
    const auto started = std::chrono::steady_clock::now();
    // The middle value is the receive time-out, raised from 1 s to 5 s so that several one-second
    // reports fit in before it ends the download.
    const auto result = download(folder.path(), server.address(), std::nullopt, talus::Timeouts{2s, 5s, 2s});
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.outcome.error(), talus::connection_lost_text);
    EXPECT_GE(waited, 5s);
    EXPECT_LT(waited, 7s);
    std::vector<talus::ProgressReport> stalled;
    std::vector<std::chrono::steady_clock::time_point> stalled_times;
    for (std::size_t i = 0; i < result.reports.size(); ++i) {
        // Keeps the reports made at the halfway count, from the one for the last bytes received
        // through those sent during the silence.
        if (result.reports[i].received == 100'000) {
            stalled.push_back(result.reports[i]);
            stalled_times.push_back(result.report_times[i]);
        }
    }
    // One report as the bytes arrive and one after each of about four seconds make five; one more
    // or less allows for timing at either end.
    ASSERT_GE(stalled.size(), 4U);
    ASSERT_LE(stalled.size(), 6U);
    for (std::size_t i = 1; i < stalled.size(); ++i) {
        // Equal speeds are allowed, because once the speed has reached zero it stays there.
        EXPECT_LE(stalled[i].speed, stalled[i - 1].speed) << i;
        EXPECT_GE(stalled_times[i] - stalled_times[i - 1], 900ms) << i;
        EXPECT_LE(stalled_times[i] - stalled_times[i - 1], 1500ms) << i;
    }
    EXPECT_GT(stalled.front().speed, 0.0);
    EXPECT_EQ(stalled.back().speed, 0.0);  // more than the speed's window without a byte
}

TEST(DownloadRelease, ReportsAreMoreThan90MillisecondsApartExceptTheLast) {
    TempFolder folder;
    // 163,840 bytes, which the script below cuts into exactly 40 pieces with no shorter one at the
    // end.
    const Build build = make_build("1", std::size_t{40} * 4096);
    // 40 pieces 20 ms apart: about 800 ms of transfer.
    ScriptedServer server(serve(build, paced(4096, 20ms)));
    const auto result = download(folder.path(), server.address());
    ASSERT_TRUE(result.outcome.has_value()) << result.outcome.error();
    ASSERT_GE(result.reports.size(), 3U);
    // About 800 ms divided by gaps of 90 ms allows eight or nine reports plus the last; the limit
    // leaves a little room for slow pauses.
    ASSERT_LE(result.reports.size(), 11U);
    // The last gap is left out, since the closing report is sent at once however recent the one
    // before it was. With five reports, the gaps before indexes 1, 2 and 3 are checked.
    for (std::size_t i = 1; i + 1 < result.reports.size(); ++i) {
        EXPECT_GT(result.report_times[i] - result.report_times[i - 1], 90ms) << i;
        EXPECT_GT(result.reports[i].received, result.reports[i - 1].received);
    }
    EXPECT_EQ(result.reports.back().received, build.game.size());
    EXPECT_GT(result.reports.back().speed, 0);
}
