// call_account with Check against the real talus-server on loopback, beside a
// plain TCP connect-and-close to the same server in the same run: round trips
// per second and median latency of each, and their ratio. Then the cost of a
// Login with the server's default Argon2id settings; logins per second at
// saturation with the server's peak memory against its hashing bound; and a
// player's sign-in latency (p50, p99) while 240 clients flood logins, against
// the same without the flood. Run by hand: build/release/bench/bench_account
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "platform/net.hpp"
#include "server/app/password_hash.hpp"
#include "server/src/account/call_account.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/account_client.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace account = talus::account;

constexpr int blocks = 5;  // baseline and Check alternate, so drift hits both alike
constexpr int round_trips_per_block = 400;
constexpr int logins = 20;
constexpr int saturating_clients = 64;
constexpr auto saturation_time = std::chrono::seconds(5);
constexpr int flood_clients = 240;
constexpr int player_sign_ins = 40;
// An int constant, so dividing the double byte counts below by it gives a fractional number of
// MiB.
constexpr std::uint64_t mebibyte = 1 << 20;

// Successful round trips of one kind, made one after another. The seconds field is the sum of the
// latencies, so per_second is one caller's rate: 20 trips taking 2 s in all give 10 per second.
// Time between trips is left out.
struct Figures {
    std::vector<double> latencies_ms;
    double seconds = 0;
    double per_second() const { return static_cast<double>(latencies_ms.size()) / seconds; }
    double median_ms() const { return percentile_ms(50); }
    // Sorts a copy, so the recorded order stays as it was. It needs at least one latency. The
    // index rounds down and is capped at the last element: of 40 latencies p50 is index 20 and p99
    // is 40 * 99 / 100 = 39, the slowest one.
    double percentile_ms(int percent) const {
        std::vector<double> sorted = latencies_ms;
        std::sort(sorted.begin(), sorted.end());
        const auto index = std::min(sorted.size() - 1, sorted.size() * static_cast<std::size_t>(percent) / 100);
        return sorted[index];
    }
};

// Adds to what the figures already hold, so several blocks can build up one result. Every trip
// that returns is recorded as a success, so round_trip has to end the run itself on failure, as
// the callers do through fail or expect_ok.
void measure(Figures& figures, int count, const std::function<void()>& round_trip) {
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        round_trip();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures.latencies_ms.push_back(seconds * 1000);
        figures.seconds += seconds;
    }
}

// Being noreturn lets expect_ok end in this call without a value to return.
[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "bench_account: %s\n", text.c_str());
    std::exit(1);
}

// Tells apart a call that got no answer, an Ok and an Error. Only Ok returns, so a measured loop
// never mixes quick refusals into its latencies.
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

// Loopback source addresses 127.20.0.1 onwards, one per call, so that the
// per-address budgets see a flood from many places, as a botnet's would be.
std::string flood_source(std::uint32_t n) {
    return "127." + std::to_string(20 + n / 65'000 % 200) + "." + std::to_string(n / 254 % 256) + "." +
           std::to_string(1 + n % 254);
}

// Clients that call in a loop until told to stop; counts what they got.
class Flood {
public:
    // The clients start calling before the constructor returns. Each thread holds its own copy of
    // request and server but only a reference to sources, which must therefore outlive the flood.
    Flood(int clients, const std::function<account::Request(std::mt19937&)>& request, const std::string& server,
          std::atomic<std::uint32_t>& sources) {
        for (int i = 0; i < clients; ++i) {
            threads_.emplace_back([this, request, server, &sources, i] {
                // Seeded by client number, so clients draw different sequences and a repeated run
                // draws the same ones.
                std::mt19937 random(static_cast<unsigned>(i));
                // Looked at only between calls, so a call under way when stop is set still
                // finishes and is counted.
                while (!stop_) {
                    // The atomic increment gives each call a number of its own, whichever thread
                    // makes it.
                    const auto result =
                        talus::testing::call_account_from(flood_source(sources++), server, request(random));
                    // Each call lands in exactly one counter: failed for no answer at all, ok,
                    // busy for the one known text, refused for any other Error.
                    if (!result) {
                        ++failed_;
                    } else if (std::holds_alternative<account::Ok>(*result)) {
                        ++ok_;
                    } else if (std::get<account::Error>(*result).text == busy_text) {
                        ++busy_;
                    } else {
                        ++refused_;
                    }
                }
            });
        }
    }
    // Joins before the members go, since the threads use them and destroying a joinable
    // std::thread ends the process.
    ~Flood() { stop(); }
    // May be called again, as the destructor does after an explicit stop: joined threads are no
    // longer joinable and are skipped. Once it returns the counters no longer change, so read the
    // totals after it.
    void stop() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    std::uint64_t ok() const { return ok_; }
    std::uint64_t busy() const { return busy_; }
    std::uint64_t refused() const { return refused_; }
    std::uint64_t failed() const { return failed_; }
    // Compared with the server's answer byte for byte. Were the texts to differ, busy answers
    // would count as refused here and would end the run in player_signs_in.
    static constexpr std::string_view busy_text = "Сервер занят, попробуйте позже";

private:
    std::atomic<bool> stop_ = false;
    std::atomic<std::uint64_t> ok_ = 0, busy_ = 0, refused_ = 0, failed_ = 0;
    std::vector<std::thread> threads_;
};

// A real player's sign-ins one after another from an address of their own;
// those answered "busy" are counted apart.
struct SignIns {
    Figures figures;
    int busy = 0;
};
SignIns player_signs_in(const std::string& server) {
    SignIns result;
    for (int i = 0; i < player_sign_ins; ++i) {
        // Timed here rather than through measure, because whether a latency counts is known only
        // once the answer is in: a quick busy answer would pull the percentiles down.
        const auto start = Clock::now();
        const auto answer =
            talus::testing::call_account_from("127.0.0.2", server, account::Login{"real_player", "real password"});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (answer && std::holds_alternative<account::Ok>(*answer)) {
            result.figures.latencies_ms.push_back(seconds * 1000);
            result.figures.seconds += seconds;
        } else if (answer && std::get<account::Error>(*answer).text == Flood::busy_text) {
            ++result.busy;
        } else {
            // Anything but Ok or busy ends the run, since the comparison means nothing if the
            // player's own password is refused.
            fail("the player's sign-in failed: " + (answer ? std::get<account::Error>(*answer).text : answer.error()));
        }
    }
    return result;
}

void print_sign_ins(const char* name, const SignIns& sign_ins) {
    std::printf("%-40s p50 %8.1f ms  p99 %8.1f ms  (%zu answered, %d busy)\n", name, sign_ins.figures.percentile_ms(50),
                sign_ins.figures.percentile_ms(99), sign_ins.figures.latencies_ms.size(), sign_ins.busy);
}

}  // namespace

int main() {
    // Both folders are declared before the server, so they are destroyed after it and outlast its
    // use of them.
    talus::testing::TempFolder releases;
    talus::testing::TempFolder data;
    // The server's own defaults for the password cost: nothing passed.
    const talus::testing::ServerProcess server(releases.path(), {"--db", (data.path() / "bench.sqlite3").string()});
    // hardware_concurrency may return 0 when the count is unknown; at least one worker keeps the
    // memory bound meaningful.
    const unsigned workers = std::max(1U, std::thread::hardware_concurrency());
    const std::string key = talus::settings::account_key;
    const auto call = [&](const account::Request& request) {
        return account::call_account(server.address(), key, request);
    };

    // Comes first because the Check blocks use this ticket and the later logins use this account.
    // The checks also have to precede the logins: an account keeps only its newest ticket, and
    // each login makes one.
    const account::Ok registered = expect_ok(call(account::Register{"bench_player", "bench password"}));
    const talus::server::PasswordCost cost;
    std::printf("talus-server on %s, default Argon2id: %u KiB, %u passes\n", server.address().c_str(), cost.memory_kib,
                cost.passes);

    Figures connect;
    Figures check;
    for (int block = 0; block < blocks; ++block) {
        // The connection is closed as the lambda returns, so the close falls within the timed
        // trip.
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
    // Both medians include the connection and the exchange, so subtracting leaves roughly what the
    // password adds.
    std::printf("Login costs %.1f ms more than Check at the median (the Argon2id verification)\n",
                login.median_ms() - check.median_ms());

    // Saturation: more clients signing in than there are hashing workers.
    std::atomic<std::uint32_t> sources = 0;
    {
        Flood saturating(
            saturating_clients,
            [](std::mt19937&) { return account::Request{account::Login{"bench_player", "bench password"}}; },
            server.address(), sources);
        std::this_thread::sleep_for(saturation_time);
        saturating.stop();
        const double seconds = std::chrono::duration<double>(saturation_time).count();
        std::printf(
            "saturation, %d clients signing in for %.0f s: %.1f logins/s, %.1f busy answers/s, %llu failed calls; "
            "ratio to one client's rate: %.2f\n",
            saturating_clients, seconds, static_cast<double>(saturating.ok()) / seconds,
            static_cast<double>(saturating.busy()) / seconds, static_cast<unsigned long long>(saturating.failed()),
            (static_cast<double>(saturating.ok()) / seconds) / login.per_second());
    }
    // One hash's memory per worker plus 64 MiB for the rest: 8 workers at 65,536 KiB would give
    // 512 + 64 = 576 MiB. The cast makes the product 64-bit, as 64 such workers would already
    // reach 4 GiB.
    const std::uint64_t bound = workers * static_cast<std::uint64_t>(cost.memory_kib) * 1024 + 64 * mebibyte;
    std::printf(
        "server peak resident memory so far: %.1f MiB; bound %u workers x %u KiB + 64 MiB = %.1f MiB; ratio %.2f\n",
        static_cast<double>(server.peak_resident_bytes()) / mebibyte, workers, cost.memory_kib,
        static_cast<double>(bound) / mebibyte,
        static_cast<double>(server.peak_resident_bytes()) / static_cast<double>(bound));

    // A real player's sign-in, alone and during floods of 240 clients.
    expect_ok(call(account::Register{"real_player", "real password"}));
    // Taken before either flood starts, as the baseline both are divided by.
    const SignIns alone = player_signs_in(server.address());
    print_sign_ins("player's sign-in, no flood", alone);
    // The player signs in while the flood runs, and the flood is stopped before its totals are
    // printed. The shared sources counter carries on from the saturation phase, so a new flood
    // does not begin on addresses already used.
    const auto flood_with = [&](const char* name, const std::function<account::Request(std::mt19937&)>& request) {
        Flood flood(flood_clients, request, server.address(), sources);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the flood under way
        const SignIns during = player_signs_in(server.address());
        flood.stop();
        print_sign_ins(name, during);
        std::printf(
            "  flood: %llu ok, %llu refused, %llu busy, %llu failed calls; player's p99 ratio to no flood: %.2f "
            "(p50 %.2f)\n",
            static_cast<unsigned long long>(flood.ok()), static_cast<unsigned long long>(flood.refused()),
            static_cast<unsigned long long>(flood.busy()), static_cast<unsigned long long>(flood.failed()),
            during.figures.percentile_ms(99) / alone.figures.percentile_ms(99),
            during.figures.percentile_ms(50) / alone.figures.percentile_ms(50));
    };
    flood_with("player's sign-in, 240 clients on random nicks", [](std::mt19937& random) {
        return account::Request{account::Login{"nick" + std::to_string(random() % 1'000'000), "guessed-password"}};
    });
    // The harder flood: wrong passwords for nicks that exist, each a real hash.
    for (int i = 0; i < 20; ++i) {
        // Each registration has its own address, so none shares a per-address budget. The count
        // must match the random() % 20 below, or some guesses would name nicks that do not exist.
        expect_ok(talus::testing::call_account_from("127.0.1." + std::to_string(i + 1), server.address(),
                                                    account::Register{"known" + std::to_string(i), "known password"}));
    }
    flood_with("player's sign-in, 240 clients on real nicks", [](std::mt19937& random) {
        return account::Request{account::Login{"known" + std::to_string(random() % 20), "guessed-password"}};
    });
    // A peak never falls, so this figure covers the whole run, both floods included.
    std::printf("server peak resident memory: %.1f MiB (bound %.1f MiB)\n",
                static_cast<double>(server.peak_resident_bytes()) / mebibyte, static_cast<double>(bound) / mebibyte);
    return 0;
}
