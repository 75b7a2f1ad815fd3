#include "accounts/late_accounts.hpp"

namespace talus::server {

std::chrono::milliseconds LateAccounts::pause_after(std::size_t attempt) const {
    std::chrono::milliseconds pause = settings_.first_pause;
    for (std::size_t later = 1; later < attempt; ++later) {
        pause *= settings_.growth;
    }
    return pause;
}

void LateAccounts::ask(Lane& database, const LateAccount& account, std::size_t attempt) {
    const auto removed = store_.remove_account(account.folded_nick, account.password_hash);
    if (removed) {
        return;  // removed now, or gone already
    }
    // Once the lane has stopped, an ask put off would run at once: the server
    // is going, and the pauses that give the store time to come back are
    // gone, so what failed now is told rather than asked again in a row.
    if (attempt < settings_.attempts && !database.stopped()) {
        database.chore_after(pause_after(attempt),
                             [this, &database, account, attempt] { ask(database, account, attempt + 1); });
        return;
    }
    if (AccountEvents* events = events_.load()) {
        events->late_account_kept(
            "accounts: an account made after its registration was answered busy stays, its nick "
            "taken: the store failed its removal " +
            std::to_string(attempt) + " times, the last with: " + removed.error().detail);
    }
}

}  // namespace talus::server
