#include "attempt_limiter.hpp"

namespace talus::server {
namespace {

// Above this many nicks with failures, every expired one is swept away, so
// that guesses at endless made-up nicks cannot grow the map without bound.
constexpr std::size_t sweep_threshold = 10'000;

}  // namespace

bool AttemptLimiter::allows(const std::string& nick_key, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    const auto found = failures_.find(nick_key);
    if (found == failures_.end()) {
        return true;
    }
    expire(found->second, now);
    return found->second.size() < limit_;
}

void AttemptLimiter::record_failure(const std::string& nick_key, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (failures_.size() >= sweep_threshold) {
        expire_all(now);
    }
    auto& failures = failures_[nick_key];
    expire(failures, now);
    failures.push_back(now);
    while (failures.size() > limit_) {
        failures.pop_front();  // only the latest `limit` matter
    }
}

void AttemptLimiter::forget(const std::string& nick_key) {
    const std::lock_guard lock(mutex_);
    failures_.erase(nick_key);
}

void AttemptLimiter::expire(std::deque<Clock::time_point>& failures, Clock::time_point now) const {
    while (!failures.empty() && now - failures.front() >= window_) {
        failures.pop_front();
    }
}

void AttemptLimiter::expire_all(Clock::time_point now) {
    for (auto it = failures_.begin(); it != failures_.end();) {
        expire(it->second, now);
        it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
}

}  // namespace talus::server
