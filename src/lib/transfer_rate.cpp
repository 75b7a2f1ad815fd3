#include "transfer_rate.hpp"

#include <algorithm>

namespace talus {
namespace {

// Two reports in the same instant must not divide by nothing.
constexpr double shortest_span_seconds = 0.001;

}  // namespace

double TransferRate::bytes_per_second(std::uint64_t received, Clock::time_point now) {
    samples_.push_back({now, received});
    // The oldest sample kept is the last one at or before the window's start.
    while (samples_.size() > 2 && samples_[1].time <= now - window) {
        samples_.pop_front();
    }
    const Sample& from = samples_.front();
    const double seconds = std::max(std::chrono::duration<double>(now - from.time).count(), shortest_span_seconds);
    return static_cast<double>(received - std::min(from.received, received)) / seconds;
}

}  // namespace talus
