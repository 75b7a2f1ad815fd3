// PostgreSQL stops for a few seconds under three nodes while players keep
// asking through the balancer with the launcher's own channel: every answer
// is right, "busy", or one of the channel's own failure texts, never a wrong
// Ok; nothing refused is half written; and every node serves again by itself
// once PostgreSQL is back, without a restart.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "accounts/account_book.hpp"
#include "cluster_case.hpp"
#include "server/src/account/call_account.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/account_client.hpp"
#include "tests/support/cluster.hpp"

namespace {

namespace account = talus::account;
namespace support = talus::testing;
using support::cluster_case::answer_text;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view sign_in_failed = talus::server::sign_in_failed_text;
const std::string busy(talus::server::busy_text);

// Every node's log, for a failure to show what each server did.
std::string logs_of(support::Cluster& cluster) {
    std::string logs;
    for (std::size_t node = 0; node < cluster.size(); ++node) {
        logs += "node " + std::to_string(node) + ":\n" + cluster.node(node).log();
    }
    return logs;
}

// What the launcher's channel may end with instead of an answer.
bool channel_failure(const std::string& answer) {
    for (const std::string_view text : {account::server_not_found_text, account::server_not_answering_text,
                                        account::unreadable_answer_text, account::key_check_failed_text}) {
        if (answer == "channel failed: " + std::string(text)) {
            return true;
        }
    }
    return false;
}

// One player's request and what it was answered.
struct Exchange {
    enum class Kind { registration, sign_in, wrong_password, check } kind;
    std::string nick;
    std::string answer;
};

std::string call(const std::string& address, const account::Request& request) {
    return answer_text(account::call_account(address, talus::settings::account_key, request));
}

TEST(ClusterOutage, PostgresAwayForSecondsGivesBusyNeverAWrongOkAndServiceResumesByItself) {
    const support::TempFolder releases;
    support::ClusterSettings settings;
    settings.postgres_folder = support::cluster_case::postgres_folder("outage");
    settings.releases = {releases.path()};
    settings.node_arguments = support::cluster_case::cheap_hashing;
    // Every player comes from 127.0.0.1 here: budgets too wide to refuse
    // anything, so that each answer says what the store did.
    for (const char* budget : {"--limit-nick-address", "--limit-address", "--limit-nick", "--limit-registrations"}) {
        settings.node_arguments.insert(settings.node_arguments.end(), {budget, "100000/600"});
    }
    support::Cluster cluster(settings);
    support::PrivatePostgres& postgres = *cluster.postgres();
    const std::string& balancer = cluster.address();

    ASSERT_EQ(call(balancer, account::Register{"Хозяин", "пароль12345"}), "ok Хозяин");
    // Another account's ticket is checked: every sign-in of the first makes
    // a ticket, and an account keeps only its newest.
    const auto watcher =
        account::call_account(balancer, talus::settings::account_key, account::Register{"Страж", "пароль12345"});
    ASSERT_EQ(answer_text(watcher), "ok Страж");
    const std::string ticket = std::get<account::Ok>(*watcher).ticket;

    // Six players, each going round the four requests until told to stop.
    constexpr std::size_t players = 6;
    constexpr std::size_t most_rounds = 2000;
    std::atomic<bool> stop = false;
    std::mutex mutex;
    std::vector<Exchange> exchanges;
    {
        std::vector<std::jthread> threads;
        threads.reserve(players);
        // Destroyed before the threads are joined, on every way out of the block.
        const struct StopPlayers {
            std::atomic<bool>& stop;
            ~StopPlayers() { stop = true; }
        } stop_players{stop};
        for (std::size_t player = 0; player < players; ++player) {
            threads.emplace_back([&, player] {
                for (std::size_t round = 0; round < most_rounds && !stop; ++round) {
                    const std::string fresh = "Гость_" + std::to_string(player) + "_" + std::to_string(round);
                    const std::array<Exchange, 4> made = {
                        Exchange{Exchange::Kind::registration, fresh,
                                 call(balancer, account::Register{fresh, "пароль12345"})},
                        Exchange{Exchange::Kind::sign_in, "Хозяин",
                                 call(balancer, account::Login{"хозяин", "пароль12345"})},
                        Exchange{Exchange::Kind::wrong_password, "Хозяин",
                                 call(balancer, account::Login{"Хозяин", "неверный1234"})},
                        Exchange{Exchange::Kind::check, "Страж", call(balancer, account::Check{ticket})},
                    };
                    const std::lock_guard lock(mutex);
                    exchanges.insert(exchanges.end(), made.begin(), made.end());
                    std::this_thread::sleep_for(20ms);
                }
            });
        }

        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(postgres.stop());
        std::this_thread::sleep_for(4s);
        ASSERT_TRUE(postgres.start());
        // Back by itself: every node checks the ticket again, asked directly.
        const auto deadline = Clock::now() + 20s;
        for (std::size_t node = 0; node < cluster.size(); ++node) {
            std::string answered;
            while (Clock::now() < deadline) {
                answered = answer_text(
                    support::call_account_from("127.0.0.5", cluster.node(node).address(), account::Check{ticket}));
                if (answered == "ok Страж") {
                    break;
                }
                std::this_thread::sleep_for(100ms);
            }
            EXPECT_EQ(answered, "ok Страж") << "node " << node << " did not serve again:\n" << cluster.node(node).log();
        }
        std::this_thread::sleep_for(1s);
    }

    std::map<std::string, std::size_t> tally;
    for (const Exchange& exchange : exchanges) {
        ++tally[exchange.answer];
        if (exchange.answer == busy || channel_failure(exchange.answer)) {
            continue;
        }
        switch (exchange.kind) {
            case Exchange::Kind::wrong_password:
                EXPECT_EQ(exchange.answer, sign_in_failed);
                break;
            case Exchange::Kind::registration:
            case Exchange::Kind::sign_in:
            case Exchange::Kind::check:
                EXPECT_EQ(exchange.answer, "ok " + exchange.nick);
                break;
        }
    }
    EXPECT_GT(tally[busy], 0u) << "the outage was never seen";
    EXPECT_GT(tally["ok Хозяин"], 0u);
    EXPECT_GT(tally["ok Страж"], 0u);

    // What was answered Ok is there; what was answered busy was never written.
    for (const Exchange& exchange : exchanges) {
        if (exchange.kind != Exchange::Kind::registration) {
            continue;
        }
        std::string signed_in = call(balancer, account::Login{exchange.nick, "пароль12345"});
        if (exchange.answer == busy) {
            // An account written after its player was told "busy" is taken
            // back; while the database was away the take-back waits 0.5, 2
            // and 8 s between asks, so it is gone within about 11 s of the
            // database's return.
            for (int look = 0; look < 60 && signed_in != sign_in_failed; ++look) {
                std::this_thread::sleep_for(250ms);
                signed_in = call(balancer, account::Login{exchange.nick, "пароль12345"});
            }
            EXPECT_EQ(signed_in, sign_in_failed) << exchange.nick << " was half written:\n" << logs_of(cluster);
        } else if (!channel_failure(exchange.answer)) {
            EXPECT_EQ(signed_in, "ok " + exchange.nick) << exchange.nick << " was lost";
        }
    }
}

}  // namespace
