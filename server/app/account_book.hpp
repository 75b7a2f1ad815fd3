#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "account_store.hpp"
#include "attempt_ledger.hpp"
#include "password_hash.hpp"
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
inline constexpr std::string_view too_many_attempts_text = "Слишком много неудачных попыток, подождите 10 минут";
inline constexpr std::string_view service_failed_text = "Сервис учётных записей сейчас не работает, попробуйте позже";
inline constexpr std::string_view too_many_registrations_text =
    "Слишком много регистраций с этого адреса, попробуйте через час";

struct AccountSettings {
    PasswordCost cost;
    AttemptBudgets budgets;
    // A ticket ends this long after it was issued or last checked.
    std::chrono::seconds ticket_lifetime{std::chrono::days(30)};
};

// The account rules: what each Request does to the store and what the
// player is told. A request is answered in two parts so that the expensive
// one can be bounded: `begin` does the cheap part (the input rules, the
// attempt budgets, the store's lookups) and either answers or hands back the
// part that needs Argon2id. Safe from several threads.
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

    // Whether a sign-in or recovery has its place in the attempt budgets:
    // `Admitted` (after its delay, a nick past its own budget), `Wait` while
    // attempts still being hashed fill a budget (ask again shortly; they may
    // succeed and give their place back), or refused with the Answer.
    struct Admitted {
        std::chrono::milliseconds delay{0};
    };
    struct Wait {};
    using Admission = std::variant<Admitted, Wait, Answer>;

    // The part of a request that hashes. `admit` until it no longer says
    // Wait (cheap, never blocks); then wait the admission's delay and
    // `delay` (without holding a worker), then run `finish` on a hashing
    // worker. When no worker can take it, or the wait for admission lasts
    // too long, `shed` answers "busy" at once and gives back what was
    // reserved. Exactly one of finish and shed is called. A sign-in for a
    // nick without an account needs no worker: `delay` is as long as a hash
    // takes, and its `finish` hashes nothing.
    struct Hashing {
        std::function<Admission()> admit;
        std::chrono::milliseconds delay{0};
        bool needs_worker = true;
        std::function<Answer()> finish;
        std::function<Answer()> shed;
    };
    using Step = std::variant<Answer, Hashing>;

    // `address_key` names the client for the per-address budgets: an IPv4
    // address as text, an IPv6 address by its /64 prefix.
    [[nodiscard]] Step begin(const account::Request& request, const std::string& address_key);

private:
    AccountBook(std::unique_ptr<AccountStore> store, const AccountSettings& settings,
                std::chrono::microseconds hash_time, std::unique_ptr<AttemptLedger> attempts);

    Step register_account(const account::Register& request, const std::string& address_key);
    Step login(const account::Login& request, const std::string& address_key);
    Step recover(const account::Recover& request, const std::string& address_key);
    Answer check(const account::Check& request);
    Answer logout(const account::Logout& request);

    [[nodiscard]] TicketClock ticket_clock() const;

    std::unique_ptr<AccountStore> store_;
    AccountSettings settings_;
    // How long a password verification takes, kept as a running average:
    // a sign-in for a nick without an account waits as long, so that a
    // failed sign-in takes as long either way, but it costs the server no
    // hash (a flood of made-up nicks takes neither CPU nor memory).
    [[nodiscard]] std::chrono::milliseconds hash_time() const;
    void measured_hash(std::chrono::steady_clock::duration took);
    std::atomic<std::int64_t> hash_microseconds_;
    std::unique_ptr<AttemptLedger> limiter_;
};

}  // namespace talus::server
