// A registration whose account the store makes only after its player was
// told "busy": the account is removed again, asked again while the store
// fails, never forever, and never an account made since under the same nick.
// The store is a temporary SQLite file, or a private PostgreSQL that this
// program starts and stops, behind a wrapper that holds the creating step and
// fails removals as each case says.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_book.hpp"
#include "accounts/rules/input_rules.hpp"
#include "accounts/stores/postgres_store.hpp"
#include "accounts/stores/sqlite_store.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/private_postgres.hpp"
#include "tests/support/temp_folder.hpp"

using namespace talus::server;
using namespace std::chrono_literals;
namespace account = talus::account;
using talus::testing::Gate;
using Clock = std::chrono::steady_clock;

namespace {

const std::string nick = "Ярослав";
const std::string late_password = "first-password-1";

// What a removal does, given the real store and which call it is (from 1).
using Removal = std::function<StoreResult<bool>(AccountStore& real, int call, const std::string& folded_nick,
                                                const std::string& password_hash)>;

StoreResult<bool> unreachable() {
    return std::unexpected(StoreError{StoreError::Kind::unavailable, "connection refused"});
}

// The real store, but its first `create` waits at `creating` and every
// `remove_account` goes through the case's `removal`, its times noted.
class HeldStore final : public AccountStore {
public:
    HeldStore(std::unique_ptr<AccountStore> real, Gate& creating, Removal removal)
        : real_(std::move(real)), creating_(creating), removal_(std::move(removal)) {}

    StoreResult<std::optional<StoredAccount>> find(const std::string& folded_nick) override {
        return real_->find(folded_nick);
    }
    StoreResult<bool> nick_taken(const NickKeys& keys) override { return real_->nick_taken(keys); }
    StoreResult<bool> create(const std::string& name, const NickKeys& keys, const Credentials& credentials,
                             const TicketClock& clock) override {
        if (!first_created_.exchange(true)) {
            EXPECT_TRUE(creating_.pass()) << "the case never let the creating step go";
        }
        auto created = real_->create(name, keys, credentials, clock);
        if (lose_create_reply_) {
            return unreachable();  // written, but the reply lost as the database went away
        }
        return created;
    }
    void lose_create_reply() { lose_create_reply_ = true; }
    StoreResult<void> add_ticket(std::int64_t account_id, const TicketHash& ticket_hash,
                                 const TicketClock& clock) override {
        return real_->add_ticket(account_id, ticket_hash, clock);
    }
    StoreResult<bool> holds_codes(std::int64_t account_id, const std::array<CodeHash, 3>& codes) override {
        return real_->holds_codes(account_id, codes);
    }
    StoreResult<bool> recover(std::int64_t account_id, const std::array<CodeHash, 3>& used_codes,
                              const Credentials& replacement, const TicketClock& clock) override {
        return real_->recover(account_id, used_codes, replacement, clock);
    }
    StoreResult<std::optional<std::string>> check_ticket(const TicketHash& ticket_hash,
                                                         const TicketClock& clock) override {
        return real_->check_ticket(ticket_hash, clock);
    }
    StoreResult<void> remove_ticket(const TicketHash& ticket_hash) override {
        return real_->remove_ticket(ticket_hash);
    }
    StoreResult<bool> remove_account(const std::string& folded_nick, const std::string& password_hash) override {
        int call = 0;
        {
            const std::lock_guard lock(mutex_);
            removals_.push_back(Clock::now());
            call = static_cast<int>(removals_.size());
            changed_.notify_all();
        }
        auto removed = removal_(*real_, call, folded_nick, password_hash);
        const std::lock_guard lock(mutex_);
        removed_ = removed_ || (removed && *removed);
        changed_.notify_all();
        return removed;
    }
    StoreResult<void> remember_place(std::int64_t account_id, const std::string& place) override {
        return real_->remember_place(account_id, place);
    }

    // When each removal was asked for.
    std::vector<Clock::time_point> removals() {
        const std::lock_guard lock(mutex_);
        return removals_;
    }
    bool wait_for_removals(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return removals_.size() >= count; });
    }
    // Until a removal has taken the account.
    bool wait_for_removed(std::chrono::seconds longest) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, longest, [&] { return removed_; });
    }

private:
    std::unique_ptr<AccountStore> real_;
    Gate& creating_;
    Removal removal_;
    std::atomic<bool> first_created_ = false;
    std::atomic<bool> lose_create_reply_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> removals_;
    bool removed_ = false;
};

class Reported final : public AccountEvents {
public:
    void late_account_kept(std::string_view line) override {
        const std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One request answered on `context`, which must outlive the lanes, as the
// server's do: a step still running holds a timer of it until they stop.
AccountBook::Answer answered(asio::io_context& context, AccountBook& book, const account::Request& request,
                             const std::string& address, Lanes& lanes) {
    std::optional<AccountBook::Answer> answer;
    const Requester client{address};
    asio::co_spawn(context, book.answer(request, client, lanes),
                   [&](const std::exception_ptr&, AccountBook::Answer given) { answer = std::move(given); });
    context.restart();
    context.run_for(20s);
    EXPECT_TRUE(answer) << "no answer in time";
    return answer ? std::move(*answer) : AccountBook::Answer{account::Error{"no answer"}, "", false};
}

std::string error_text(const AccountBook::Answer& answer) {
    const auto* error = std::get_if<account::Error>(&answer.response);
    return error != nullptr ? error->text : "Ok";
}

// Three asks at most, 50 ms apart and then 100.
constexpr LateRemovalSettings removal_settings{3, 50ms, 2};

// Answers a request from an address while the lanes serve.
using Ask = std::function<AccountBook::Answer(const account::Request&, const std::string& address)>;

// A book on `held` whose first registration's account is made only once the
// player was told "busy"; `meanwhile` runs while its lanes still serve. The
// book, once the lanes have run what they held (asks not yet due included).
std::unique_ptr<AccountBook> register_late(std::unique_ptr<HeldStore> held, Gate& creating, Reported& reported,
                                           const LateRemovalSettings& removal,
                                           const std::function<void(const Ask&)>& meanwhile) {
    AccountSettings settings;
    settings.cost = {8, 1};  // the lightest Argon2id: the cases are about the database
    settings.late_removal = removal;
    auto book = AccountBook::open(std::move(held), settings);
    if (!book) {
        ADD_FAILURE() << book.error();
        return nullptr;
    }
    (*book)->report_to(reported);
    asio::io_context context(1);
    // Two database workers: one may wait at a gate while the other serves.
    Lane database({2, 8, 1s});
    Lane hash({1, 8, 10s});
    Lanes lanes{database, hash};
    const Ask ask = [&](const account::Request& request, const std::string& address) {
        return answered(context, **book, request, address, lanes);
    };
    const auto late = ask(account::Register{nick, late_password}, "127.0.0.1");
    EXPECT_TRUE(late.busy) << error_text(late) << " / " << late.log;
    EXPECT_TRUE(creating.wait_for_waiting(1)) << "the creating step never ran";
    creating.release();
    meanwhile(ask);
    database.stop();
    hash.stop();
    return std::move(*book);
}

// A new, empty SQLite store in `folder`.
std::expected<std::unique_ptr<SqliteStore>, std::string> new_sqlite_store(const std::filesystem::path& folder) {
    SqliteSettings settings;
    settings.missing = sqlite::Database::Missing::create;
    return SqliteStore::open(folder / "accounts.sqlite3", settings);
}

}  // namespace

TEST(LateRegistration, AnAccountMadeAfterBusyIsRemovedAgainWhileTheStoreFailsNeverForeverNorAnother) {
    struct Case {
        std::string what;
        Removal removal;
        // Between the first removal and the second, another player registers
        // the same nick with this password (the first removal having freed it).
        std::optional<std::string> meanwhile;
        std::size_t asked;        // removals asked for in all
        bool late_account_stays;  // the late registration's account is there at the end
        bool reported;            // a line for the operator
    };
    const auto real = [](AccountStore& store, int, const std::string& folded, const std::string& hash) {
        return store.remove_account(folded, hash);
    };
    const std::vector<Case> cases = {
        {"removed at once", real, std::nullopt, 1, false, false},
        {"failed once, then removed",
         [&](AccountStore& store, int call, const std::string& folded, const std::string& hash) {
             return call == 1 ? unreachable() : real(store, call, folded, hash);
         },
         std::nullopt, 2, false, false},
        {"failed every time: asked a bounded number of times, then reported",
         [](AccountStore&, int, const std::string&, const std::string&) { return unreachable(); }, std::nullopt, 3,
         true, true},
        {"removed but its answer lost, and the nick registered anew meanwhile: the new account stays",
         [&](AccountStore& store, int call, const std::string& folded, const std::string& hash) {
             return call == 1 ? (real(store, call, folded, hash), unreachable()) : real(store, call, folded, hash);
         },
         std::string("second-password-2"), 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        talus::testing::TempFolder folder;
        auto sqlite = new_sqlite_store(folder.path());
        ASSERT_TRUE(sqlite) << sqlite.error();
        Gate creating;
        Gate second_removal;  // for `meanwhile`: the second ask waits for the new registration
        auto removal = c.removal;
        if (c.meanwhile) {
            removal = [&, inner = c.removal](AccountStore& store, int call, const std::string& folded,
                                             const std::string& hash) {
                if (call == 2) {
                    EXPECT_TRUE(second_removal.pass());
                }
                return inner(store, call, folded, hash);
            };
        }
        auto held = std::make_unique<HeldStore>(std::move(*sqlite), creating, removal);
        HeldStore& store = *held;
        Reported reported;
        std::optional<AccountBook::Answer> again;
        const auto book = register_late(std::move(held), creating, reported, removal_settings, [&](const Ask& ask) {
            EXPECT_TRUE(store.wait_for_removals(c.meanwhile ? 2 : c.asked));
            if (c.meanwhile) {
                EXPECT_TRUE(second_removal.wait_for_waiting(1));
                again = ask(account::Register{nick, *c.meanwhile}, "127.0.0.2");
                second_removal.release();
            }
        });
        ASSERT_TRUE(book);

        const auto removals = store.removals();
        EXPECT_EQ(removals.size(), c.asked);
        for (std::size_t ask = 1; ask < std::min(removals.size(), c.asked); ++ask) {
            EXPECT_GE(removals[ask] - removals[ask - 1], removal_settings.first_pause * (1 << (ask - 1)))
                << "the pause before ask " << ask + 1;
        }
        const auto found = store.find(nick_key(nick));
        ASSERT_TRUE(found) << found.error().detail;
        if (c.meanwhile) {
            ASSERT_TRUE(again);
            EXPECT_EQ(error_text(*again), "Ok") << again->log;
            ASSERT_TRUE(*found) << "the new registration's account was removed";
            EXPECT_TRUE(verify_password((*found)->password_hash, *c.meanwhile));
        } else {
            EXPECT_EQ(found->has_value(), c.late_account_stays);
        }
        const auto lines = reported.lines();
        ASSERT_EQ(lines.size(), c.reported ? 1U : 0U);
        if (c.reported) {
            EXPECT_NE(lines[0].find("failed its removal 3 times"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("connection refused"), std::string::npos) << lines[0];
            EXPECT_EQ(lines[0].find(nick), std::string::npos) << "no nick in the log";
            EXPECT_EQ(lines[0].find(late_password), std::string::npos) << lines[0];
            EXPECT_EQ(lines[0].find("$argon2id"), std::string::npos) << lines[0];
        }
    }
}

// The server stops while an ask waits for its pause: that ask runs at once,
// and when it fails too the account is told, not asked again in a row.
TEST(LateRegistration, AtStopAnAskPutOffRunsOnceAndWhatStaysIsTold) {
    talus::testing::TempFolder folder;
    auto sqlite = new_sqlite_store(folder.path());
    ASSERT_TRUE(sqlite) << sqlite.error();
    Gate creating;
    auto held = std::make_unique<HeldStore>(
        std::move(*sqlite), creating,
        [](AccountStore&, int, const std::string&, const std::string&) { return unreachable(); });
    HeldStore& store = *held;
    Reported reported;
    constexpr LateRemovalSettings hourly{5, std::chrono::hours(1), 2};
    const auto book = register_late(std::move(held), creating, reported, hourly,
                                    [&](const Ask&) { EXPECT_TRUE(store.wait_for_removals(1)); });
    ASSERT_TRUE(book);
    EXPECT_EQ(store.removals().size(), 2U) << "the first ask, and the one put off, at stop";
    const auto lines = reported.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("failed its removal 2 times"), std::string::npos) << lines[0];
    const auto found = store.find(nick_key(nick));
    ASSERT_TRUE(found) << found.error().detail;
    EXPECT_TRUE(*found) << "nothing could remove it";
}

// The real PostgreSQL goes away as the first removal is asked for, and comes
// back a moment later: a later ask removes the account, and nothing is
// reported. How many asks that takes depends on how soon the server is back.
TEST(LateRegistration, OnPostgresqlARemovalOutlastsAShortOutage) {
    talus::testing::PrivatePostgres postgres(std::string(TALUS_POSTGRES_FOLDER) + "/outage");
    auto postgres_store = PostgresStore::open(postgres.uri(), {});
    ASSERT_TRUE(postgres_store) << postgres_store.error();
    Gate creating;
    std::promise<void> outage_began;
    auto held = std::make_unique<HeldStore>(
        std::move(*postgres_store), creating,
        [&](AccountStore& store, int call, const std::string& folded, const std::string& hash) {
            if (call == 1) {
                const auto stopped = postgres.stop();
                EXPECT_TRUE(stopped) << stopped.error();
                outage_began.set_value();
            }
            return store.remove_account(folded, hash);
        });
    HeldStore& store = *held;
    Reported reported;
    // Five asks over 15 s: 1, 2, 4 and 8 s apart.
    constexpr LateRemovalSettings patient{5, 1s, 2};
    const auto book = register_late(std::move(held), creating, reported, patient, [&](const Ask&) {
        ASSERT_EQ(outage_began.get_future().wait_for(20s), std::future_status::ready);
        const auto started = postgres.start();
        ASSERT_TRUE(started) << started.error();
        EXPECT_TRUE(store.wait_for_removed(40s)) << "the account was never removed";
    });
    ASSERT_TRUE(book);
    const auto removals = store.removals();
    EXPECT_GE(removals.size(), 2U) << "the first ask met the outage";
    EXPECT_LE(removals.size(), patient.attempts);
    const auto found = store.find(nick_key(nick));
    ASSERT_TRUE(found) << found.error().detail;
    EXPECT_FALSE(*found) << "the late account is gone";
    EXPECT_TRUE(reported.lines().empty());
}

// The store wrote the account but its reply was lost (the database went away
// during the commit): the player is told "busy", and the account is taken
// back as a late one, so that a "busy" never leaves an account behind.
TEST(LateRegistration, AnAccountWhoseCreationLostItsReplyIsTakenBack) {
    talus::testing::TempFolder folder;
    auto sqlite = new_sqlite_store(folder.path());
    ASSERT_TRUE(sqlite) << sqlite.error();
    Gate creating;
    creating.release();
    auto held = std::make_unique<HeldStore>(
        std::move(*sqlite), creating, [](AccountStore& real, int, const std::string& folded, const std::string& hash) {
            return real.remove_account(folded, hash);
        });
    held->lose_create_reply();
    HeldStore& store = *held;
    AccountSettings settings;
    settings.cost = {8, 1};
    settings.late_removal = removal_settings;
    auto book = AccountBook::open(std::move(held), settings);
    ASSERT_TRUE(book) << book.error();
    asio::io_context context(1);
    Lane database({2, 8, 1s});
    Lane hash({1, 8, 10s});
    Lanes lanes{database, hash};
    const auto answer = answered(context, **book, account::Register{nick, late_password}, "127.0.0.1", lanes);
    EXPECT_TRUE(answer.busy) << error_text(answer) << " / " << answer.log;
    EXPECT_TRUE(store.wait_for_removed(10s)) << "the account written was never taken back";
    database.stop();
    hash.stop();
    const auto found = store.find(nick_key(nick));
    ASSERT_TRUE(found) << found.error().detail;
    EXPECT_FALSE(found->has_value());
}
