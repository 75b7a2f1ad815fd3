#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace talus {

// The speed of a transfer over its last few seconds, so that a stall reads as
// a falling speed down to 0 instead of the average since the start. Fed with
// the byte count at each report; time is passed in. Memory stays bounded:
// only the samples of the last window (plus one before it) are kept.
class TransferRate {
public:
    using Clock = std::chrono::steady_clock;

    // How far back the speed looks.
    static constexpr std::chrono::seconds window{3};

    explicit TransferRate(Clock::time_point start) : samples_{{start, 0}} {}

    // Bytes per second between the sample at or just before now - window (the
    // start while the transfer is younger) and now, when `received` bytes
    // have arrived in all.
    [[nodiscard]] double bytes_per_second(std::uint64_t received, Clock::time_point now);

private:
    struct Sample {
        Clock::time_point time;
        std::uint64_t received;
    };
    std::deque<Sample> samples_;
};

}  // namespace talus
