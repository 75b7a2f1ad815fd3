// call_account with Check against the real talus-server on loopback, beside a
// plain TCP connect-and-close to the same server in the same run: round trips
// per second and median latency of each, and their ratio. Then the cost of a
// Login with the server's default Argon2id settings. Run by hand:
// build/release/bench/bench_account
#include "server/app/password_hash.hpp"
#include "server/src/account/call_account.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/temp_folder.hpp"

#include "platform/net.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace account = talus::account;

constexpr int blocks = 5;              // baseline and Check alternate, so drift hits both alike
constexpr int round_trips_per_block = 400;
constexpr int logins = 20;

struct Figures {
    std::vector<double> latencies_ms;
    double seconds = 0;
    double per_second() const { return static_cast<double>(latencies_ms.size()) / seconds; }
    double median_ms() const {
        std::vector<double> sorted = latencies_ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

void measure(Figures& figures, int count, const std::function<void()>& round_trip) {
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        round_trip();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures.latencies_ms.push_back(seconds * 1000);
        figures.seconds += seconds;
    }
}

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "bench_account: %s\n", text.c_str());
    std::exit(1);
}

account::Ok expect_ok(const std::expected<account::Response, std::string>& result) {
    if (!result) {
        fail("call failed: " + result.error());
    }
    if (const auto* ok = std::get_if<account::Ok>(&*result)) {
        return *ok;
    }
    fail("refused: " + std::get<account::Error>(*result).text);
}

void print(const char* name, const Figures& figures) {
    std::printf("%-28s %6zu round trips  %9.1f /s  median %8.3f ms\n", name, figures.latencies_ms.size(),
                figures.per_second(), figures.median_ms());
}

}  // namespace

int main() {
    talus::testing::TempFolder releases;
    talus::testing::TempFolder data;
    // The server's own defaults for the password cost: nothing passed.
    const talus::testing::ServerProcess server(releases.path(), {"--db", (data.path() / "bench.sqlite3").string()});
    const std::string key = talus::settings::account_key;
    const auto call = [&](const account::Request& request) {
        return account::call_account(server.address(), key, request);
    };

    const account::Ok registered = expect_ok(call(account::Register{"bench_player", "bench password"}));
    const talus::server::PasswordCost cost;
    std::printf("talus-server on %s, default Argon2id: %u KiB, %u passes\n", server.address().c_str(), cost.memory_kib,
                cost.passes);

    Figures connect;
    Figures check;
    for (int block = 0; block < blocks; ++block) {
        measure(connect, round_trips_per_block, [&] {
            auto connection = talus::platform::Connection::open(server.address(), account::connect_timeout);
            if (!connection) {
                fail("connect failed: " + connection.error().detail);
            }
        });
        measure(check, round_trips_per_block, [&] { expect_ok(call(account::Check{registered.ticket})); });
    }
    print("TCP connect and close", connect);
    print("call_account Check", check);
    std::printf("ratio Check / connect: %.3f of the round trips per second, %.2f times the median latency\n",
                check.per_second() / connect.per_second(), check.median_ms() / connect.median_ms());

    Figures login;
    measure(login, logins, [&] { expect_ok(call(account::Login{"bench_player", "bench password"})); });
    print("call_account Login", login);
    std::printf("Login costs %.1f ms more than Check at the median (the Argon2id verification)\n",
                login.median_ms() - check.median_ms());
    return 0;
}
