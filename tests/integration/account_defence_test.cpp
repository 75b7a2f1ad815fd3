// The account service of the real talus-server under attack and faults, over
// loopback with clients at 127.0.x.y: attempt budgets that cannot be raced
// or turned against the owner, the bounded lanes and their fair turns, look-alike nicks,
// tickets that expire, a store that never silently loses accounts, and the
// secrets it refuses to start with. Windows and costs are shortened by the
// server's settings.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_book.hpp"
#include "platform/net.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/account_client.hpp"
#include "tests/support/program.hpp"
#include "tests/support/sanitizer.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/text_file.hpp"

using namespace std::chrono_literals;
namespace account = talus::account;
namespace support = talus::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view sign_in_failed = talus::server::sign_in_failed_text;
constexpr std::string_view recovery_failed = talus::server::recovery_failed_text;
const std::string too_many = talus::server::too_many_attempts_text(std::chrono::minutes(10));
constexpr std::string_view busy = talus::server::busy_text;
constexpr std::string_view taken = talus::server::nick_taken_text;
const std::string too_many_registrations = talus::server::too_many_registrations_text(std::chrono::hours(1));
constexpr std::string_view ticket_refused = talus::server::ticket_refused_text;

// A server hashing cheaply unless a setting says otherwise (a later setting wins).
class Service {
public:
    explicit Service(const std::vector<std::string>& settings = {}, const std::filesystem::path& database = {})
        : server_(releases_.path(), arguments(settings, database)) {}

    // `source` is the loopback address the call comes from, and so the address the server charges
    // it to. Tests pick a new one to get a fresh per-address budget and reuse one to drain it.
    std::expected<account::Response, std::string> call(const std::string& source,
                                                       const account::Request& request) const {
        return support::call_account_from(source, server_.address(), request);
    }
    const support::ServerProcess& process() const { return server_; }

private:
    // Static because it runs in the constructor's initialiser list, before the object is complete.
    static std::vector<std::string> arguments(const std::vector<std::string>& settings,
                                              const std::filesystem::path& database) {
        // The cheap cost of 64 KiB and one pass comes first and the caller's settings last: with
        // "--argon2-memory", "65536" among them, 65536 is in force.
        std::vector<std::string> all = {"--argon2-memory", "64", "--argon2-passes", "1"};
        if (!database.empty()) {
            all.insert(all.end(), {"--db", database.string()});
        }
        all.insert(all.end(), settings.begin(), settings.end());
        return all;
    }
    // Declared before `server_` because members are built in this order: the server is started
    // with this folder's path, and it is also gone before the folder is removed.
    support::TempFolder releases_;
    support::ServerProcess server_;
};

// What a call came to: the Ok's nick, the Error's text, or the failure of the call.
struct Outcome {
    bool ok = false;
    std::string text;  // Error text, or the call's failure after "call failed: "
    // Filled only when `ok` is true; otherwise it stays default-constructed.
    account::Ok value;
};
Outcome outcome_of(const std::expected<account::Response, std::string>& result) {
    if (!result) {
        // The prefix keeps a broken call apart from the server's answers. In a tally it gets a row
        // of its own, so the sums the tests check no longer add up.
        return {false, "call failed: " + result.error(), {}};
    }
    if (const auto* ok = std::get_if<account::Ok>(&*result)) {
        return {true, {}, *ok};
    }
    return {false, std::get<account::Error>(*result).text, {}};
}

// A failure is recorded but does not stop the test, as ASSERT_* cannot be used in a function that
// returns a value. The caller then goes on with an empty Ok.
account::Ok expect_ok(const std::expected<account::Response, std::string>& result) {
    const Outcome outcome = outcome_of(result);
    EXPECT_TRUE(outcome.ok) << outcome.text;
    return outcome.value;
}

// A call that failed outright passes the check here as well, since it is not ok either. Callers
// therefore have to compare the returned text, which then starts with "call failed: ".
std::string expect_error(const std::expected<account::Response, std::string>& result) {
    const Outcome outcome = outcome_of(result);
    EXPECT_FALSE(outcome.ok);
    return outcome.text;
}

// Runs `count` calls at once, call i on a thread of its own; their outcomes
// and when each ended, in call order.
struct Timed {
    Outcome outcome;
    Clock::time_point ended;
};
// `call` runs on many threads at once and must only touch shared state that allows it. Tests pass
// outcome_of, which asserts nothing, and judge the results after the join.
std::vector<Timed> at_once(std::size_t count, const std::function<Outcome(std::size_t)>& call) {
    // Full size from the start: each thread writes to its own element, so no lock is needed and no
    // element moves.
    std::vector<Timed> results(count);
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // `i` is copied because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            results[i].outcome = call(i);
            results[i].ended = Clock::now();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return results;
}

// Successes share the key "Ok" whatever their nick; anything else is counted under its text.
std::map<std::string, std::size_t> tally(const std::vector<Timed>& results) {
    std::map<std::string, std::size_t> counts;
    for (const Timed& result : results) {
        ++counts[result.outcome.ok ? "Ok" : result.outcome.text];
    }
    return counts;
}

std::string describe(const std::map<std::string, std::size_t>& counts) {
    std::string text;
    for (const auto& [what, count] : counts) {
        text += std::to_string(count) + " × " + what + "; ";
    }
    return text;
}

}  // namespace

TEST(AccountDefence, ParallelWrongPasswordsOnOneNickMakeAtMostTheLimitsHashes) {
    // Only a hashed attempt is answered "wrong nick or password"; the others
    // are refused by the budget before any hash.
    for (const std::size_t parallel : {1u, 5u, 50u, 200u}) {
        SCOPED_TRACE(std::to_string(parallel) + " at once");
        const Service service({"--max-per-address", "1000"});
        // Each round has its own server, so no budget spent by an earlier round carries over.
        expect_ok(service.call("127.0.0.1", account::Register{"Player", "secret123"}));
        const auto results = at_once(parallel, [&](std::size_t) {
            return outcome_of(service.call("127.0.0.2", account::Login{"Player", "wrong-password"}));
        });
        // Not const: operator[] adds a missing text with count 0, which is the right value for an
        // answer nobody got.
        auto counts = tally(results);
        // The default budget is 5 wrong attempts: 1 at once gives 1 hashed and 0 refused, 50 give
        // 5 and 45. Together the two counts make up `parallel`, so a failed call shows too.
        const std::size_t hashed = std::min<std::size_t>(parallel, 5);
        EXPECT_EQ(counts[std::string(sign_in_failed)], hashed) << describe(counts);
        EXPECT_EQ(counts[std::string(too_many)], parallel - hashed) << describe(counts);
        // The owner, elsewhere, is not locked out.
        expect_ok(service.call("127.0.0.3", account::Login{"Player", "secret123"}));
    }
}

TEST(AccountDefence, ASprayFromOneAddressStopsAtItsBoundWhileAnotherAddressSignsIn) {
    const Service service({"--limit-address", "10/600"});
    expect_ok(service.call("127.0.0.3", account::Register{"Owner", "owner-secret"}));
    constexpr int guesses = 15;
    std::vector<std::string> answers;
    answers.reserve(guesses);
    for (int i = 0; i < guesses; ++i) {
        // A new nick for each guess, so that no bound tied to one nick can be reached. Of the 15
        // guesses the first 10 are judged and the last 5 refused. The nicks do not exist, yet the
        // answer is the one for a wrong password.
        answers.push_back(
            expect_error(service.call("127.0.0.4", account::Login{"guess" + std::to_string(i), "123456789"})));
    }
    EXPECT_EQ(std::count(answers.begin(), answers.end(), sign_in_failed), 10);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), too_many), 5);
    EXPECT_EQ(answers.back(), too_many);
    expect_ok(service.call("127.0.0.3", account::Login{"Owner", "owner-secret"}));
}

TEST(AccountDefence, FailedRecoveriesFromOneAddressDoNotStopTheOwnersSignInFromAnother) {
    // A real hash cost, so that a recovery that hashed a new password would show in its time.
    const Service service({"--argon2-memory", "65536", "--argon2-passes", "2"});
    expect_ok(service.call("127.0.0.5", account::Register{"Owner", "owner-secret"}));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(expect_error(service.call(
                      "127.0.0.6", account::Recover{"Owner", {"2222-2222", "3333-3333", "4444-4444"}, "taken-over"})),
                  recovery_failed);
    }
    // The sixth recovery from this address: five failures have used up its budget, so it is
    // refused without looking at the codes' merit.
    EXPECT_EQ(expect_error(service.call(
                  "127.0.0.6", account::Recover{"Owner", {"2222-2222", "3333-3333", "4444-4444"}, "taken-over"})),
              too_many);
    expect_ok(service.call("127.0.0.5", account::Login{"Owner", "owner-secret"}));

    // Made-up codes are refused before the new password is hashed: such a
    // recovery takes well under a sign-in, which hashes once.
    const std::string log = service.process().wait_for_log_text("login ok", 5s);
    const std::regex recovery_time("recover refused: no match in ([0-9]+) ms");
    const std::regex login_time("login ok in ([0-9]+) ms");
    std::smatch recovery;
    std::smatch login;
    ASSERT_TRUE(std::regex_search(log, recovery, recovery_time)) << log;
    ASSERT_TRUE(std::regex_search(log, login, login_time)) << log;
    // Doubled so that a recovery must take less than half a sign-in: against 100 ms, 49 ms passes
    // and 50 ms does not.
    EXPECT_LT(std::stoi(recovery[1]) * 2, std::stoi(login[1])) << log;
}

TEST(AccountDefence, PastTheNicksOwnBoundAnAttemptIsDelayedNotRefused) {
    const Service service({"--limit-nick", "3/600"});
    expect_ok(service.call("127.0.0.7", account::Register{"Owner", "owner-secret"}));
    for (int i = 1; i <= 4; ++i) {
        // Each guess has its own address, so only the nick's bound of 3 is passed. Guess 4 is the
        // first attempt beyond it and is still answered as a wrong password; the owner's sign-in
        // below is the second.
        EXPECT_EQ(expect_error(service.call("127.0.1." + std::to_string(i),
                                            account::Login{"Owner", "guess-" + std::to_string(i)})),
                  sign_in_failed);
    }
    const auto started = Clock::now();
    expect_ok(service.call("127.0.0.8", account::Login{"Owner", "owner-secret"}));
    // Measured around the whole call, with 100 ms of tolerance; the log line checked next holds
    // the exact delay.
    EXPECT_GE(Clock::now() - started, 400ms) << "the second attempt past the bound waits 500 ms";
    EXPECT_NE(service.process().wait_for_log_text("login ok, delayed", 5s).find("login ok, delayed 500 ms"),
              std::string::npos);
}

TEST(AccountDefence, RegistrationsAreLimitedPerAddress) {
    const Service service({"--limit-registrations", "3/3600"});
    expect_ok(service.call("127.0.0.9", account::Register{"first", "secret123"}));
    // Nicks are compared without regard to case, so "FIRST" is taken. Only "first", "second" and
    // "third" count, which makes "fourth" the one past the bound of 3.
    EXPECT_EQ(expect_error(service.call("127.0.0.9", account::Register{"FIRST", "secret123"})), taken)
        << "a taken nick does not count";
    expect_ok(service.call("127.0.0.9", account::Register{"second", "secret123"}));
    expect_ok(service.call("127.0.0.9", account::Register{"third", "secret123"}));
    EXPECT_EQ(expect_error(service.call("127.0.0.9", account::Register{"fourth", "secret123"})),
              too_many_registrations);
    // Another address has its own budget, and the refusal above did not reserve the nick.
    expect_ok(service.call("127.0.0.10", account::Register{"fourth", "secret123"}));
}

TEST(AccountDefence, AFullHashingQueueAnswersBusyAtOnceWhileACheckIsAnswered) {
    // One worker, one place in the queue, and hashes slow enough to overlap.
    const Service service(
        {"--hash-workers", "1", "--hash-queue", "1", "--argon2-memory", "65536", "--argon2-passes", "4"});
    const account::Ok player = expect_ok(service.call("127.0.0.11", account::Register{"Player", "secret123"}));
    std::atomic<bool> checked = false;
    Clock::time_point check_ended;
    std::thread check([&] {
        std::this_thread::sleep_for(50ms);  // once the logins fill the pool
        const Outcome answered = outcome_of(service.call("127.0.4.1", account::Check{player.ticket}));
        check_ended = Clock::now();
        checked = answered.ok;
    });
    const auto logins = at_once(6, [&](std::size_t i) {
        return outcome_of(service.call("127.0.3." + std::to_string(i + 1), account::Login{"Player", "secret123"}));
    });
    check.join();
    auto counts = tally(logins);
    EXPECT_GE(counts["Ok"], 2u) << describe(counts) << "\n" << service.process().log();
    EXPECT_GE(counts[std::string(busy)], 1u) << describe(counts);
    EXPECT_EQ(counts["Ok"] + counts[std::string(busy)], 6u) << describe(counts);
    Clock::time_point last_ok{};
    for (const Timed& login : logins) {
        if (login.outcome.ok) {
            last_ok = std::max(last_ok, login.ended);
        }
    }
    for (const Timed& login : logins) {
        if (!login.outcome.ok) {
            EXPECT_LT(login.ended, last_ok) << "busy is answered at once, not after the hashes";
        }
    }
    EXPECT_TRUE(checked);
    EXPECT_LT(check_ended, last_ok) << "a check does not wait behind the hashes";
}

TEST(AccountDefence, ServerMemoryUnder200ParallelLoginsStaysWithinTheHashingBound) {
    constexpr std::uint64_t workers = 2;
    constexpr std::uint64_t argon2_kib = std::uint64_t{32} * 1024;
    const Service service({"--hash-workers", std::to_string(workers), "--argon2-memory", std::to_string(argon2_kib),
                           "--argon2-passes", "1"});
    expect_ok(service.call("127.0.0.12", account::Register{"Player", "secret123"}));
    const auto logins = at_once(200, [&](std::size_t i) {
        return outcome_of(service.call("127.0.5." + std::to_string(i + 1), account::Login{"Player", "secret123"}));
    });
    auto counts = tally(logins);
    EXPECT_EQ(counts["Ok"] + counts[std::string(busy)], 200u) << describe(counts) << service.process().log();
    EXPECT_GE(counts["Ok"], workers) << describe(counts);
    if constexpr (!support::sanitized_build) {
        const std::uint64_t peak = service.process().peak_resident_bytes();
        ASSERT_GT(peak, 0u);
        EXPECT_LE(peak, workers * argon2_kib * 1024 + (64u << 20)) << peak / (1 << 20) << " MiB";
    }
}

TEST(AccountDefence, ARefusalNamesTheConfiguredWindow) {
    struct Case {
        std::vector<std::string> settings;
        account::Request request;  // refused on its second try from one address
        std::string text;
    };
    const Case cases[] = {
        {{"--limit-nick-address", "1/300"},
         account::Login{"Player", "wrong-password"},
         "Слишком много неудачных попыток, подождите 5 минут"},
        {{"--limit-address", "1/7200"},
         account::Login{"Player", "wrong-password"},
         "Слишком много неудачных попыток, подождите 2 часа"},
        {{"--limit-registrations", "1/1260"},
         account::Register{"Someone", "secret123"},
         "Слишком много регистраций с этого адреса, попробуйте через 21 минуту"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Service service(c.settings);
        expect_ok(service.call("127.0.0.23", account::Register{"Player", "secret123"}));
        (void)service.call("127.0.0.24", c.request);
        EXPECT_EQ(expect_error(service.call("127.0.0.24", c.request)), c.text);
    }
}

TEST(AccountDefence, NicksThatLookLikeATakenOneAreTaken) {
    // The registrations of this test come from one address, so the limit is raised out of their
    // way.
    const Service service({"--limit-registrations", "100/3600"});
    struct Case {
        std::string first;
        std::string look_alike;
    };
    // Some literals are split because a hex escape takes in each hex digit that follows: unsplit,
    // the "d" of "dmin_1" and the "2" after the full-width letters would become part of the
    // escape.
    const Case cases[] = {
        {"Admin_1",
         "\xD0\x90"
         "dmin_1"},  // a Cyrillic А
        {"admin2",
         "\xEF\xBC\xA1\xEF\xBD\x84\xEF\xBD\x8D\xEF\xBD\x89\xEF\xBD\x8E"
         "2"},                                    // Ａｄｍｉｎ2, full-width letters
        {"\xED\x95\x9C\xEA\xB8\x80\xEB\x8B\x89",  // 한글닉 as syllables
         "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB\xE1\x84\x80\xE1\x85\xB3\xE1\x86\xAF\xE1\x84\x82\xE1\x85\xB5\xE1\x86"
         "\xA8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        expect_ok(service.call("127.0.0.13", account::Register{c.first, "secret123"}));
        EXPECT_EQ(expect_error(service.call("127.0.0.13", account::Register{c.look_alike, "secret123"})), taken);
        // Sign-in still finds a nick by its case-folded form only.
        EXPECT_EQ(expect_error(service.call("127.0.0.14", account::Login{c.look_alike, "secret123"})), sign_in_failed);
        expect_ok(service.call("127.0.0.14", account::Login{c.first, "secret123"}));
    }
    expect_ok(service.call("127.0.0.13", account::Register{"Admin_2", "secret123"}));  // a nick unlike the others
}

TEST(AccountDefence, TicketsExpireUnlessCheckedAndAnAccountKeepsItsNewest20) {
    // Three seconds: whole seconds are the store's grain, so a check a second apart always renews in time.
    const Service service({"--ticket-lifetime", "3"});
    // Registering hands out a ticket too. It is the oldest of the 21 this account gets, and the
    // one that has to go.
    const account::Ok registered = expect_ok(service.call("127.0.0.15", account::Register{"Player", "secret123"}));
    constexpr int logins = 20;
    std::vector<std::string> tickets;
    tickets.reserve(logins);
    for (int i = 0; i < logins; ++i) {
        // The 20 sign-ins must finish well inside the three seconds, which the cheap hash cost
        // allows; otherwise tickets would end by age and the count would prove nothing.
        tickets.push_back(expect_ok(service.call("127.0.0.15", account::Login{"Player", "secret123"})).ticket);
    }
    EXPECT_EQ(expect_error(service.call("127.0.0.15", account::Check{registered.ticket})), ticket_refused)
        << "the 21st ticket ended the oldest";
    // The first of the 20 is checked every second and lives on; the last is not and ends.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(expect_ok(service.call("127.0.0.15", account::Check{tickets.front()})).nick, "Player");
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(expect_ok(service.call("127.0.0.15", account::Check{tickets.front()})).nick, "Player");
    EXPECT_EQ(expect_error(service.call("127.0.0.15", account::Check{tickets.back()})), ticket_refused);
    EXPECT_EQ(expect_error(service.call("127.0.0.15", account::Check{"unknown"})), ticket_refused);
}

TEST(AccountDefence, ADatabaseDeletedWhileRunningAnswersBusy) {
    // Declared before the service so that the folder outlives the server using it.
    support::TempFolder data;
    const auto database = data.path() / "accounts.sqlite3";
    const Service service({}, database);
    const account::Ok player = expect_ok(service.call("127.0.0.16", account::Register{"Player", "secret123"}));
    // The write-ahead log and its shared-memory file go too, so nothing is left on disk to recover
    // from. On a POSIX system the server's open handles still work after this, and writes through
    // them would be lost without an error.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(database.string() + suffix);
    }
    // A read, a ticket check and a write are tried in turn, since each must notice the loss and
    // none may answer as though the account did not exist.
    EXPECT_EQ(expect_error(service.call("127.0.0.16", account::Login{"Player", "secret123"})), busy);
    EXPECT_EQ(expect_error(service.call("127.0.0.16", account::Check{player.ticket})), busy);
    EXPECT_EQ(expect_error(service.call("127.0.0.16", account::Register{"Second", "secret123"})), busy);
    EXPECT_NE(service.process().wait_for_log_text("deleted", 5s).find("the database file was deleted"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(database)) << "nothing written into a new, empty file";
}

TEST(AccountDefence, ATwoSecondExclusiveWriteByAnotherProgramFailsNoRequest) {
    support::TempFolder data;
    const auto database = data.path() / "accounts.sqlite3";
    const Service service({}, database);
    expect_ok(service.call("127.0.0.17", account::Register{"Player", "secret123"}));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
    // The open transaction holds the write lock. The DELETE matches no row, so the data stays as
    // it was.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; DELETE FROM tickets WHERE 0", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // From here the connection belongs to this thread, which commits and closes it after two
    // seconds. No ASSERT may stand between this line and the join: leaving the test with a
    // joinable thread would end the process.
    std::thread operator_write([other] {
        std::this_thread::sleep_for(2s);
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    });
    const auto results = at_once(8, [&](std::size_t i) {
        const std::string source = "127.0.6." + std::to_string(i + 1);
        // Even calls register new0, new2, new4 and new6, odd ones sign in. Both have something to
        // store, so the server has to wait for the lock instead of giving up at once.
        return i % 2 == 0 ? outcome_of(service.call(source, account::Register{"new" + std::to_string(i), "secret123"}))
                          : outcome_of(service.call(source, account::Login{"Player", "secret123"}));
    });
    operator_write.join();
    auto counts = tally(results);
    EXPECT_EQ(counts["Ok"], 8u) << describe(counts);
}

namespace {

// Wrong passwords from many threads until it ends, each attempt from the
// next address of 127.0.(20–59).x so that no per-address budget ever
// applies, on made-up nicks: since such a nick holds its hashing place as
// long as a hash takes, they keep a small hashing queue full.
class Flood {
public:
    Flood(const Service& service, std::size_t threads) {
        threads_.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t) {
            threads_.emplace_back([this, &service, t] {
                for (std::size_t n = 0; !stop_ && n < 2000; ++n) {
                    const std::size_t i = next_++;
                    const std::string source =
                        "127.0." + std::to_string(20 + (i / 250) % 40) + "." + std::to_string(1 + i % 250);
                    (void)service.call(source, account::Login{"flood" + std::to_string(t) + "_" + std::to_string(n),
                                                              "wrong-password"});
                }
            });
        }
        std::this_thread::sleep_for(500ms);  // until the queue is full
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    ~Flood() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

private:
    std::atomic<bool> stop_ = false;
    std::atomic<std::size_t> next_ = 0;
    std::vector<std::thread> threads_;
};

// One worker, one place in its queue, and hashes slow enough to overlap.
const std::vector<std::string> one_slow_worker = {"--hash-workers",    "1",     "--hash-queue",    "1",
                                                  "--argon2-memory",   "65536", "--argon2-passes", "3",
                                                  "--max-per-address", "1000",  "--limit-nick",    "1000/3600"};

}  // namespace

TEST(AccountDefence, WithTheHashingQueueFullAMadeUpNickAndARealOneAreAnsweredAlike) {
    const Service service(one_slow_worker);
    expect_ok(service.call("127.0.0.19", account::Register{"Player", "secret123"}));
    constexpr int probes = 6;
    std::map<std::string, std::size_t> made_up;
    std::map<std::string, std::size_t> real;
    {
        const Flood flood(service, 6);
        for (int i = 0; i < probes; ++i) {
            const std::string source = "127.0.7." + std::to_string(i + 1);
            ++made_up[outcome_of(service.call(source, account::Login{"Nobody_" + std::to_string(i), "wrong-password"}))
                          .text];
            ++real[outcome_of(service.call(source, account::Login{"Player", "wrong-password"})).text];
        }
    }
    // Before, a made-up nick never queued and so was never "busy" while a
    // real one mostly was: that told them apart.
    for (auto* answers : {&made_up, &real}) {
        EXPECT_GE((*answers)[std::string(busy)], probes / 2u) << describe(*answers);
        EXPECT_EQ((*answers)[std::string(busy)] + (*answers)[std::string(sign_in_failed)], std::size_t{probes})
            << describe(*answers);
    }
}

TEST(AccountDefence, ASignInFromAKnownPlaceGoesAheadOfAFlood) {
    const Service service(one_slow_worker);
    expect_ok(service.call("127.0.9.1", account::Register{"Player", "secret123"}));
    expect_ok(service.call("127.0.9.1", account::Login{"Player", "secret123"}));  // 127.0.9.0/24 is now known
    expect_ok(service.call("127.0.8.1", account::Register{"Other", "secret123"}));
    std::vector<std::string> known;
    std::vector<std::string> unknown;
    {
        const Flood flood(service, 6);
        for (int i = 0; i < 5; ++i) {
            // Another address of the same /24; the other player from a new place.
            known.push_back(
                outcome_of(service.call("127.0.9." + std::to_string(i + 2), account::Login{"Player", "secret123"}))
                    .text);
            unknown.push_back(
                outcome_of(service.call("127.0.10." + std::to_string(i + 1), account::Login{"Other", "secret123"}))
                    .text);
        }
    }
    EXPECT_EQ(std::count(known.begin(), known.end(), std::string()), 5) << "every sign-in Ok";
    EXPECT_GE(std::count(unknown.begin(), unknown.end(), std::string(busy)), 1)
        << "the flood fills the queue for everyone else";
}

TEST(AccountDefence, AStalledDatabaseAnswersBusyInTimeAndKeepsNothingOfIt) {
    support::TempFolder data;
    const auto database = data.path() / "accounts.sqlite3";
    // A step may take half a second; the store would wait three for the lock.
    const Service service({"--db-deadline", "0.5", "--db-busy-timeout", "3000"}, database);
    expect_ok(service.call("127.0.0.20", account::Register{"Player", "secret123"}));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
    const auto count = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(other, sql, -1, &statement, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
        const int value = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        return value;
    };
    const int tickets = count("SELECT count(*) FROM tickets");
    // Another program's write holds the file for two seconds: reads go on, writes wait.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; DELETE FROM tickets WHERE 0", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto locked = Clock::now();
    struct Case {
        std::string what;
        account::Request request;
    };
    const Case cases[] = {
        {"a sign-in, whose ticket cannot be stored", account::Login{"Player", "secret123"}},
        {"a registration, whose account cannot be made", account::Register{"Newcomer", "secret123"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto started = Clock::now();
        EXPECT_EQ(expect_error(service.call("127.0.0.21", c.request)), busy);
        EXPECT_LT(Clock::now() - started, 1500ms) << "busy at the step's deadline, not the store's time-out";
    }
    std::this_thread::sleep_until(locked + 2s);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // The late steps now write, and take back what they wrote.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(count("SELECT count(*) FROM tickets"), tickets);
    EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE nick = 'Newcomer'"), 0);
    sqlite3_close(other);
    expect_ok(service.call("127.0.0.22", account::Register{"Newcomer", "secret123"}));
}

namespace {

// talus-server started by hand: its exit code within 10 s and its log.
struct Start {
    // Empty when the program could not be started or was still running after 10 s, and so unequal
    // to any exit code a case expects.
    std::optional<int> exit_code;
    std::string log;
};
Start start_server(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    talus::testing::ProgramStreams streams;
    streams.error = folder / "server.log";
    auto program = talus::testing::RunningProgram::start(TALUS_SERVER_PROGRAM, arguments, streams);
    EXPECT_TRUE(program) << program.error();
    if (!program) {
        return {};
    }
    // The log is read only after the wait, when a server that refused to start has written its
    // last line.
    Start start{program->wait_for_exit(10s), {}};
    start.log = support::read_text_file(folder / "server.log");
    return start;
}

void write_secret(const std::filesystem::path& path, const std::string& text, std::filesystem::perms mode) {
    support::write_text_file(path, text);
    // Sets the mode outright, so the result does not depend on the umask of whoever runs the
    // tests.
    std::filesystem::permissions(path, mode);
}

}  // namespace

TEST(AccountDefence, StartIsRefusedWithAClearLine) {
    support::TempFolder folder;
    const auto& dir = folder.path();
    using std::filesystem::perms;
    const perms private_mode = perms::owner_read | perms::owner_write;
    // 0600 with read access for group and others gives 0644, the mode named in the expected
    // messages.
    const perms shared_mode = private_mode | perms::group_read | perms::others_read;
    const std::string dev_key =
        support::read_text_file(std::filesystem::path(talus::settings::dev_keys_folder) / "account.key");
    write_secret(dir / "account.key", dev_key, private_mode);
    write_secret(dir / "open.key", dev_key, shared_mode);
    write_secret(dir / "zero.key", std::string(64, '0') + "\n", private_mode);
    // Zero but for the bits the X25519 clamp sets and clears: the same scalar.
    write_secret(dir / "clamped.key", "07" + std::string(60, '0') + "80\n", private_mode);
    write_secret(dir / "access.token", std::string(talus::settings::access_token) + "\n", private_mode);
    write_secret(dir / "open.token", std::string(talus::settings::access_token) + "\n", shared_mode);
    support::write_text_file(dir / "empty.sqlite3", "");
    support::write_text_file(dir / "garbage.sqlite3", std::string(8192, 'x'));
    std::filesystem::create_directory(dir / "releases");

    // Puts the arguments common to the cases in front: any free loopback port and an existing
    // releases folder, so that neither can be the reason for the refusal.
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--listen", "127.0.0.1:0", "--releases", (dir / "releases").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    const std::string key = (dir / "account.key").string();
    const std::string token = (dir / "access.token").string();
    // Only a path; the test never creates this file.
    const std::string new_db = (dir / "new.sqlite3").string();
    struct Case {
        std::string what;
        std::vector<std::string> arguments;
        int exit_code;
        std::string says;
    };
    // Exit code 2 stands for missing options, 1 for a file that is refused. The first two cases
    // pass --create-db and still must not leave a database behind, so the options are judged
    // before it is created. The zero-byte case passes it too: an existing empty file is refused,
    // not filled.
    const Case cases[] = {
        {"no keys", with({"--db", new_db, "--create-db"}), 2, "--account-key and --token-file are required"},
        {"no token", with({"--account-key", key, "--db", new_db, "--create-db"}), 2, "--token-file are required"},
        {"a key file of mode 0644", with({"--account-key", (dir / "open.key").string(), "--token-file", token}), 1,
         "account key file " + (dir / "open.key").string() + " is open to group or others (mode 0644)"},
        {"a token file of mode 0644", with({"--account-key", key, "--token-file", (dir / "open.token").string()}), 1,
         "token file " + (dir / "open.token").string() + " is open to group or others (mode 0644)"},
        {"an all-zero key", with({"--account-key", (dir / "zero.key").string(), "--token-file", token}), 1,
         "account key file " + (dir / "zero.key").string() + " holds a key that any peer can compute"},
        {"a key the clamp makes zero", with({"--account-key", (dir / "clamped.key").string(), "--token-file", token}),
         1, "account key file " + (dir / "clamped.key").string() + " holds a key that any peer can compute"},
        {"a missing database", with({"--account-key", key, "--token-file", token, "--db", new_db}), 1,
         new_db + " does not exist (--create-db creates a new, empty one)"},
        {"a zero-byte database",
         with({"--account-key", key, "--token-file", token, "--db", (dir / "empty.sqlite3").string(), "--create-db"}),
         1, "empty.sqlite3 is empty (0 bytes)"},
        {"a file that is no database",
         with({"--account-key", key, "--token-file", token, "--db", (dir / "garbage.sqlite3").string()}), 1,
         "garbage.sqlite3 is not a readable SQLite database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Start start = start_server(c.arguments, dir);
        EXPECT_EQ(start.exit_code, std::optional<int>(c.exit_code)) << start.log;
        EXPECT_NE(start.log.find(c.says), std::string::npos) << start.log;
        // The refusal has to come before the server opens its port, so that no client ever reaches
        // it.
        EXPECT_EQ(start.log.find("listening on port"), std::string::npos) << start.log;
    }
    EXPECT_FALSE(std::filesystem::exists(new_db)) << "created only with --create-db";
    // The refused file is left exactly as it was found.
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.sqlite3"), 0u);
}

// --create-db makes the database for a server that runs: one that then
// fails to start leaves no file behind, so that the next start does not
// take an empty database for the real one.
TEST(AccountDefence, CreateDbMakesNothingWhenTheServerDoesNotStart) {
    support::TempFolder folder;
    const auto& dir = folder.path();
    std::filesystem::create_directory(dir / "releases");
    const auto taken = talus::platform::Listener::bind("127.0.0.1:0");
    ASSERT_TRUE(taken.has_value());
    const std::string taken_address = "127.0.0.1:" + std::to_string(taken->port());
    const std::filesystem::path database = dir / "new.sqlite3";
    struct Case {
        std::string what;
        std::vector<std::string> listening;
        std::string says;
    };
    const Case cases[] = {
        {"its port is taken", {"--listen", taken_address}, "cannot listen on " + taken_address},
        {"its metrics port is taken",
         {"--listen", "127.0.0.1:0", "--metrics", taken_address},
         "cannot serve metrics on " + taken_address},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = c.listening;
        arguments.insert(arguments.end(), {"--releases", (dir / "releases").string(), "--db", database.string(),
                                           "--create-db", "--development"});
        const Start start = start_server(arguments, dir);
        EXPECT_EQ(start.exit_code, std::optional<int>(1)) << start.log;
        EXPECT_NE(start.log.find(c.says), std::string::npos) << start.log;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(std::filesystem::exists(database.string() + suffix)) << suffix;
        }
    }
}

TEST(AccountDefence, DevelopmentModeSaysSoAtEveryStart) {
    for (int start = 0; start < 2; ++start) {
        // Each round starts a new server process. The log is read without waiting, so the line has
        // to be there by the time the constructor returns.
        const Service service({"--development"});
        EXPECT_NE(service.process().log().find("development mode: the public development keys of"), std::string::npos)
            << service.process().log();
        // The nick differs per start, Player0 and Player1, so the second registration does not
        // depend on whether the first is still known.
        expect_ok(service.call("127.0.0.18", account::Register{"Player" + std::to_string(start), "secret123"}));
    }
}
