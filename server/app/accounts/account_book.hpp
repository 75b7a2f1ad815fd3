#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "accounts/lane.hpp"
#include "accounts/late_accounts.hpp"
#include "accounts/refusal_texts.hpp"
#include "accounts/rules/password_hash.hpp"
#include "accounts/stores/account_store.hpp"
#include "accounts/stores/attempt_ledger.hpp"
#include "server/src/account/request.hpp"
#include "server/src/account/response.hpp"

namespace talus::server {

// The answer to a request the service cannot take now: the database is away
// or the hashing queue is full. Nothing was changed.
inline constexpr std::string_view busy_text = "Сервер занят, попробуйте позже";

// The player's other texts. A failed sign-in or recovery never says which
// part was wrong, so that it does not tell whether a nick exists.
inline constexpr std::string_view sign_in_failed_text = "Неверный ник или пароль";
inline constexpr std::string_view recovery_failed_text = "Ник или коды не подходят";
inline constexpr std::string_view nick_taken_text = "Этот ник уже занят";
inline constexpr std::string_view ticket_refused_text = "Вход устарел, войдите снова";
// The texts past a budget name its window: refusal_texts.hpp.
inline constexpr std::string_view service_failed_text = "Сервис учётных записей сейчас не работает, попробуйте позже";

struct AccountSettings {
    PasswordCost cost;
    AttemptBudgets budgets;
    // A ticket ends this long after it was issued or last checked.
    std::chrono::seconds ticket_lifetime{std::chrono::days(30)};
    // While attempts in flight fill a budget (they may succeed and give their
    // place back), a sign-in asks again this often, for at most
    // `longest_admission_wait`; then the answer is "busy".
    std::chrono::milliseconds admission_retry{50};
    std::chrono::seconds longest_admission_wait{20};
    // Removing an account made after its registration was answered "busy".
    LateRemovalSettings late_removal;
};

// Who sent a request: `address` names the client for the per-address
// budgets and turns (an IPv4 address as text, an IPv6 address by its /64).
struct Requester {
    std::string address;
};

// The account rules: what each Request does to the store and what the
// player is told. Each request is one coroutine that reads top to bottom,
// every step naming its lane: the store and the attempt budgets on
// `lanes.database`, Argon2id on `lanes.hash`, nothing of either on the
// caller's thread. A lane that has no room, or a step past its lane's
// deadline, answers "busy" and gives back what the request reserved. Safe
// from several threads.
class AccountBook {
public:
    // `attempts` keeps the attempt budgets; none: this process's memory.
    [[nodiscard]] static std::expected<std::unique_ptr<AccountBook>, std::string> open(
        std::unique_ptr<AccountStore> store, const AccountSettings& settings,
        std::unique_ptr<AttemptLedger> attempts = nullptr);

    struct Answer {
        account::Response response;
        std::string log;    // kind and outcome for the connection's log line; never a secret or a nick
        bool busy = false;  // refused with busy_text: the service could not take the request now
    };

    // The request must live until the answer: its secrets are copied into
    // the steps that need them.
    [[nodiscard]] asio::awaitable<Answer> answer(const account::Request& request, const Requester& client,
                                                 Lanes& lanes);

    // Where what no answer carries goes (an account that could not be
    // removed): the server's log and metrics. Nowhere until given.
    void report_to(AccountEvents& events) { late_accounts_.report_to(events); }

private:
    AccountBook(std::unique_ptr<AccountStore> store, const AccountSettings& settings,
                std::chrono::microseconds hash_time, std::unique_ptr<AttemptLedger> attempts);

    asio::awaitable<Answer> register_account(const account::Register& request, const Requester& client, Lanes& lanes);
    asio::awaitable<Answer> login(const account::Login& request, const Requester& client, Lanes& lanes);
    asio::awaitable<Answer> recover(const account::Recover& request, const Requester& client, Lanes& lanes);
    asio::awaitable<Answer> check(const account::Check& request, const Requester& client, Lanes& lanes);
    asio::awaitable<Answer> logout(const account::Logout& request, const Requester& client, Lanes& lanes);

    [[nodiscard]] TicketClock ticket_clock() const;

    std::unique_ptr<AccountStore> store_;
    AccountSettings settings_;
    // How long a password verification takes, kept as a running average:
    // a sign-in for a nick without an account holds its hashing place as
    // long, so that a failed sign-in takes as long either way, but it costs
    // the server no hash (a flood of made-up nicks takes neither CPU nor
    // memory).
    [[nodiscard]] std::chrono::milliseconds hash_time() const;
    void measured_hash(std::chrono::steady_clock::duration took);
    std::atomic<std::int64_t> hash_microseconds_;
    std::unique_ptr<AttemptLedger> limiter_;
    LateAccounts late_accounts_;
};

}  // namespace talus::server
