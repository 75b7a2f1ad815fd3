// talus-server's /metrics, read after each thing a client does: every counter
// moves by exactly what was done, and promtool accepts the text.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "server/src/account/call_account.hpp"
#include "server/src/items/items.hpp"
#include "server/src/wire/message.hpp"
#include "src/lib/download.hpp"
#include "src/lib/release_check.hpp"
#include "src/lib/server_connection.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/metrics_scrape.hpp"
#include "tests/support/program.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/text_file.hpp"

using namespace std::chrono_literals;
using talus::testing::samples_of;
using talus::testing::scrape;
using talus::testing::ServerProcess;
using talus::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

const talus::Timeouts quick{2s, 5s, 2s};
// The download case expects the sent-bytes counter to move by exactly this number, so the
// published file and the expectation share it.
constexpr std::size_t game_size = 70'000;

void publish(const fs::path& releases) {
    TempFolder folder;
    talus::testing::write_text_file(folder.path() / "game.bin", std::string(game_size, 'g'));
    const std::vector<std::string> arguments{
        "publish",        "--key",           std::string(TALUS_DEV_KEYS) + "/release.key",
        "--version",      "2026.12.19.0600", (folder.path() / "game.bin").string(),
        releases.string()};
    auto program = talus::testing::RunningProgram::start(TALUSCTL_PROGRAM, arguments).value();
    ASSERT_EQ(program.wait_for_exit(20s), 0);
}

void send_file_request(const ServerProcess& server, std::string_view token) {
    auto connection = talus::connect_server(server.address(), quick).value();
    ASSERT_TRUE(talus::wire::send_message(connection, talus::wire::FileRequest{"@latest", std::string(token)}));
    // The read that follows waits for the server to act, so the request has been judged before
    // this side lets go of the connection. The counters show the outcome, so the read's result is
    // not needed.
    std::array<std::uint8_t, 1> byte{};
    (void)connection.read_some(byte);  // closed without a reply
}

}  // namespace

TEST(ServerMetrics, EachCounterMovesByWhatWasDone) {
    TempFolder releases;
    publish(releases.path());
    ServerProcess server(releases.path(), {"--metrics", "127.0.0.1:0", "--max-per-address", "1"});
    std::smatch match;
    const std::string log = server.log();
    ASSERT_TRUE(std::regex_search(log, match, std::regex("metrics on port ([0-9]+)"))) << log;
    const std::string port = match[1].str();

    const std::string accepted = "talus_connections_accepted_total";
    const std::string latest_served = R"(talus_requests_total{kind="latest",outcome="served"})";
    const std::string game_served = R"(talus_requests_total{kind="game_file",outcome="served"})";
    const std::string wrong_token = R"(talus_requests_total{kind="latest",outcome="wrong_token"})";
    const std::string game_bytes = "talus_game_file_sent_bytes_total";
    const std::string address_refused = R"(talus_connections_refused_total{reason="address_limit"})";
    const std::string account_answered = R"(talus_requests_total{kind="check",outcome="error"})";
    const std::string account_count = "talus_account_request_duration_seconds_count";
    const std::string first_byte_count = "talus_build_first_byte_seconds_count";
    struct Case {
        std::string_view what;
        std::function<void()> act;
        std::map<std::string, double> moved;  // every other talus_ counter stays
    };
    TempFolder game;
    const Case cases[] = {
        {"a release check",
         [&] { EXPECT_TRUE(talus::check_release(server.address(), talus::release_key(), quick).outcome); },
         {{accepted, 1}, {latest_served, 1}}},
        {"a download",
         [&] {
             EXPECT_TRUE(
                 talus::download_release(game.path(), server.address(), std::nullopt, {}, talus::release_key(), quick));
         },
         {{accepted, 1}, {latest_served, 1}, {game_served, 1}, {game_bytes, game_size}, {first_byte_count, 1}}},
        {"a wrong token", [&] { send_file_request(server, "WrongToken12"); }, {{accepted, 1}, {wrong_token, 1}}},
        {"a second connection from a busy address",
         [&] {
             auto held = talus::connect_server(server.address(), quick).value();
             // The held one admitted first, however slow the machine: else
             // the two would race for the address's one place.
             bool admitted = false;
             for (const auto until = std::chrono::steady_clock::now() + 10s;
                  !admitted && std::chrono::steady_clock::now() < until;) {
                 admitted = samples_of(scrape(port))["talus_connections_open"] == 1;
                 if (!admitted) {
                     std::this_thread::sleep_for(10ms);
                 }
             }
             ASSERT_TRUE(admitted) << server.log();
             auto refused = talus::connect_server(server.address(), quick).value();
             std::array<std::uint8_t, 1> byte{};
             const auto got = refused.read_some(byte);
             EXPECT_EQ(got.value_or(1), 0U) << (got ? std::string("a byte") : got.error()) << "\n" << server.log();
         },
         {{accepted, 1}, {address_refused, 1}}},
        {"an account request",
         [&] {
             const auto answer = talus::account::call_account(server.address(), talus::settings::account_key,
                                                              talus::account::Check{std::string(64, 'a')});
             EXPECT_TRUE(answer.has_value()) << answer.error();
         },
         {{accepted, 1}, {account_answered, 1}, {account_count, 1}}},
    };
    auto before = samples_of(scrape(port));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        // A connection's counters move when it has ended: wait for its line.
        std::map<std::string, double> after;
        for (int look = 0; look < 100; ++look) {
            after = samples_of(scrape(port));
            if (after["talus_connections_open"] == 0 && after[accepted] >= before[accepted] + c.moved.at(accepted)) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        for (const auto& [series, value] : after) {
            if (!series.starts_with("talus_") || series.find("_bucket") != std::string::npos ||
                series.find("_sum") != std::string::npos || series == "talus_connections_open" ||
                series.starts_with("talus_build_info")) {
                continue;
            }
            const auto expected = c.moved.contains(series) ? c.moved.at(series) : 0.0;
            EXPECT_EQ(value - before[series], expected) << series;
        }
        for (const auto& [series, value] : c.moved) {
            EXPECT_TRUE(after.contains(series)) << series;
        }
        before = std::move(after);
    }
    EXPECT_EQ(before[R"(talus_build_info{version="2026.12.19.0600"})"], 1);
    EXPECT_TRUE(before.contains("talus_account_queue_depth"));
    EXPECT_TRUE(before.contains("talus_account_workers_busy"));

    // The text as Prometheus's own checker reads it.
    TempFolder check;
    talus::testing::write_text_file(check.path() / "metrics.txt", scrape(port));
    talus::testing::ProgramStreams streams;
    streams.input = check.path() / "metrics.txt";
    streams.output = check.path() / "out";
    streams.error = check.path() / "err";
    const std::vector<std::string> arguments{"check", "metrics"};
    auto promtool = talus::testing::RunningProgram::start("/usr/bin/promtool", arguments, streams).value();
    EXPECT_EQ(promtool.wait_for_exit(30s), 0)
        << talus::testing::read_text_file(check.path() / "err") << talus::testing::read_text_file(check.path() / "out");
}

// Clients that hold the metrics port, idle or sending their request a byte at
// a time, keep no scrape waiting: more of them than the listener holds at once.
TEST(ServerMetrics, AScrapeIsAnsweredWhileIdleAndSlowClientsHoldThePort) {
    TempFolder releases;
    publish(releases.path());
    ServerProcess server(releases.path(), {"--metrics", "127.0.0.1:0"});
    std::smatch match;
    const std::string log = server.log();
    ASSERT_TRUE(std::regex_search(log, match, std::regex("metrics on port ([0-9]+)"))) << log;
    const std::string port = match[1].str();

    std::vector<talus::platform::Connection> held;
    for (int i = 0; i < 100; ++i) {
        auto connection = talus::connect_server("127.0.0.1:" + port, quick);
        ASSERT_TRUE(connection.has_value()) << connection.error();
        if (i % 2 == 1) {
            const std::string start = "GET /met";
            ASSERT_TRUE(connection->write_all({reinterpret_cast<const std::uint8_t*>(start.data()), start.size()}));
        }
        held.push_back(std::move(*connection));
    }
    // Each scrape gets its answer within the client's 5 s receive time-out.
    for (int scrape_number = 0; scrape_number < 3; ++scrape_number) {
        SCOPED_TRACE(scrape_number);
        const auto samples = samples_of(scrape(port));
        EXPECT_TRUE(samples.contains("talus_connections_accepted_total"));
    }
}
