// What the account rules report reaches the operator: a log line on
// standard error and a count at /metrics, scraped on loopback.
#include "logged_account_events.hpp"

#include <gtest/gtest.h>

#include <asio/ip/address.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/metrics_scrape.hpp"

using namespace talus::server;

namespace {

double kept_count(int port) {
    const auto samples = talus::testing::samples_of(talus::testing::scrape(std::to_string(port)));
    const auto found = samples.find("talus_late_accounts_kept_total");
    return found == samples.end() ? -1 : found->second;
}

}  // namespace

TEST(LoggedAccountEvents, EachLateAccountThatStaysIsOneLogLineAndOneCount) {
    Metrics metrics;
    const auto port = metrics.listen({asio::ip::make_address("127.0.0.1"), 0});
    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(kept_count(*port), 0);

    LoggedAccountEvents events(metrics);
    ::testing::internal::CaptureStderr();
    events.late_account_kept("accounts: the first stays");
    events.late_account_kept("accounts: the second stays");
    std::istringstream log(::testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2U);
    for (const auto& [line, text] :
         {std::pair{lines[0], "accounts: the first stays"}, std::pair{lines[1], "accounts: the second stays"}}) {
        EXPECT_TRUE(line.ends_with(std::string("Z ") + text)) << line << ": the time, then the report";
    }
    EXPECT_EQ(kept_count(*port), 2);
}
