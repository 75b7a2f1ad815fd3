// The download's speed over its last seconds: a stall reads as a speed that
// falls to 0, not as the average since the start. Times are passed in.
#include "src/lib/transfer_rate.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using talus::TransferRate;

TEST(TransferRate, LooksBackAWindowAndFallsToZeroInAStall) {
    struct Step {
        std::chrono::milliseconds at;  // since the transfer began
        std::uint64_t received;
        double speed;
    };
    // 1 MB/s for 4 s, then nothing: every report in the stall has the same count.
    const Step steps[] = {
        {0ms, 0, 0.0},                  // two reports in one instant divide by 1 ms, not 0
        {500ms, 500'000, 1'000'000.0},  // younger than the window: since the start
        {1000ms, 1'000'000, 1'000'000.0},
        {2000ms, 2'000'000, 1'000'000.0},
        {3000ms, 3'000'000, 1'000'000.0},
        {4000ms, 4'000'000, 1'000'000.0},  // from the sample at 1 s
        {5000ms, 4'000'000, 2'000'000.0 / 3.0},
        {6000ms, 4'000'000, 1'000'000.0 / 3.0},
        {7000ms, 4'000'000, 0.0},
        {8000ms, 4'000'000, 0.0},
        {8500ms, 4'600'000, 600'000.0 / 3.5},  // bytes again, from the sample at 5 s
    };
    const auto start = std::chrono::steady_clock::time_point{} + 1000h;
    TransferRate rate(start);
    for (const Step& step : steps) {
        EXPECT_DOUBLE_EQ(rate.bytes_per_second(step.received, start + step.at), step.speed) << step.at.count();
    }
}

TEST(TransferRate, AReportAtTheStartDividesByAMillisecond) {
    const auto start = std::chrono::steady_clock::time_point{} + 1000h;
    TransferRate rate(start);
    EXPECT_DOUBLE_EQ(rate.bytes_per_second(5, start), 5000.0);
}

}  // namespace
