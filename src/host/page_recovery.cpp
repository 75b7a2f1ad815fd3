/*
 * Keeps two separate times, the oldest unanswered ping and the last granted load; only load_again
 * touches both.
 */
#include "page_recovery.hpp"

namespace talus::host {

void PageRecovery::ping_sent(Clock::time_point now) {
    if (!pinged_at_) {
        pinged_at_ = now;
    }
}

void PageRecovery::stop_waiting() { pinged_at_.reset(); }

bool PageRecovery::waiting() const { return pinged_at_.has_value(); }

bool PageRecovery::should_end_process(Clock::time_point now) const {
    return pinged_at_ && now - *pinged_at_ >= unresponsive_limit;
}

bool PageRecovery::load_again(Clock::time_point now) {
    pinged_at_.reset();
    const bool same_run = last_load_ && now - *last_load_ < quick_failure;
    loads_in_run_ = same_run ? loads_in_run_ + 1 : 1;
    // Failures at 0, 10 and 20 s load again; one at 30 s is refused and leaves last_load_ at 20 s.
    if (loads_in_run_ > loads_in_a_row) {
        return false;
    }
    last_load_ = now;
    return true;
}

}  // namespace talus::host
