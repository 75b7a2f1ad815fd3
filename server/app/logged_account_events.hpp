#pragma once

#include <string_view>

#include "accounts/late_accounts.hpp"
#include "common/metrics.hpp"

namespace talus::server {

// What the account rules tell the operator, as a log line and a count.
class LoggedAccountEvents final : public AccountEvents {
public:
    explicit LoggedAccountEvents(Metrics& metrics) : metrics_(metrics) {}
    void late_account_kept(std::string_view line) override;

private:
    Metrics& metrics_;
};

}  // namespace talus::server
