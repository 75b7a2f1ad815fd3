#pragma once

#include "account_store.hpp"
#include "attempt_limiter.hpp"
#include "password_hash.hpp"

#include "server/src/account/request.hpp"
#include "server/src/account/response.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace talus::server {

// Failed sign-ins and recoveries allowed per nick inside the window; the
// player's text names the window, so both are fixed here.
inline constexpr std::size_t failed_attempt_limit = 5;
inline constexpr std::chrono::minutes failed_attempt_window{10};

// The account rules: what each Request does to the store and what the
// player is told. Safe from several threads.
class AccountBook {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<AccountBook>, std::string> open(const std::filesystem::path& database,
                                                                                       const PasswordCost& cost);

    struct Answer {
        account::Response response;
        std::string log;  // kind and outcome for the connection's log line; never a secret or a nick
    };
    [[nodiscard]] Answer answer(const account::Request& request);

private:
    AccountBook(AccountStore store, const PasswordCost& cost, std::string dummy_hash);

    Answer register_account(const account::Register& request);
    Answer login(const account::Login& request);
    Answer recover(const account::Recover& request);
    Answer check(const account::Check& request);
    Answer logout(const account::Logout& request);

    AccountStore store_;
    PasswordCost cost_;
    // Verified against when a nick has no account, so that a failed sign-in
    // takes as long either way.
    std::string dummy_hash_;
    AttemptLimiter limiter_{failed_attempt_limit, failed_attempt_window};
};

}  // namespace talus::server
