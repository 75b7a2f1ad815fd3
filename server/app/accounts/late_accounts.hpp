#pragma once

// An account that a registration made after its player was told "busy" is
// removed again: the player never learned of it, and its nick would stay
// taken. A store that fails the removal (the database away for a moment) is
// asked again on the database lane after a pause that grows, a bounded
// number of times, and not again once the lane has stopped; an account that
// stays is told to the operator.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "accounts/lane.hpp"
#include "accounts/stores/account_store.hpp"

namespace talus::server {

struct LateRemovalSettings {
    std::size_t attempts = 5;  // asks in all, the first at once
    // The pause before the second ask; each later one is `growth` times the
    // one before (0.5, 2, 8 and 32 s: a database restarted or failed over
    // within about 40 s still has the account removed).
    std::chrono::milliseconds first_pause{500};
    unsigned growth = 4;
};

// What the account rules tell the operator outside any request's answer:
// the server gives its log and metrics. Called from the lane's threads.
class AccountEvents {
public:
    virtual ~AccountEvents() = default;
    // The store failed every removal of a late account, which stays;
    // `line` says so for the log, without a secret or a nick.
    virtual void late_account_kept(std::string_view line) = 0;
};

// The account to remove: the one its registration made, named by its nick
// and the password hash stored for it (fresh salt: no other account holds
// it), so that an account made later under the same nick is never removed.
struct LateAccount {
    std::string folded_nick;
    std::string password_hash;
};

// Safe from several threads; must outlive the lane's chores (the lane stops
// first).
class LateAccounts {
public:
    LateAccounts(AccountStore& store, const LateRemovalSettings& settings) : store_(store), settings_(settings) {}

    // Tells `events` about accounts that stay, from now on.
    void report_to(AccountEvents& events) { events_.store(&events); }

    // Asks the store now, on the caller's thread (a worker of `database`),
    // and again as a chore of `database` while it fails.
    void remove(Lane& database, const LateAccount& account) { ask(database, account, 1); }

private:
    void ask(Lane& database, const LateAccount& account, std::size_t attempt);
    [[nodiscard]] std::chrono::milliseconds pause_after(std::size_t attempt) const;

    AccountStore& store_;
    const LateRemovalSettings settings_;
    std::atomic<AccountEvents*> events_ = nullptr;
};

}  // namespace talus::server
