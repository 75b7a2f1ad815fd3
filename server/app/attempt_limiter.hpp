#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace talus::server {

// Counts failed sign-ins and recoveries per nick (in its folded form, and
// whether or not the account exists, so that the limit tells nothing either).
// A nick with `limit` failures inside the window is refused until the oldest
// of them leaves it. Safe from several threads.
class AttemptLimiter {
public:
    using Clock = std::chrono::steady_clock;

    AttemptLimiter(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

    [[nodiscard]] bool allows(const std::string& nick_key, Clock::time_point now);
    void record_failure(const std::string& nick_key, Clock::time_point now);
    // A success forgets the nick's failures.
    void forget(const std::string& nick_key);

private:
    // Drops failures older than the window; called under the lock.
    void expire(std::deque<Clock::time_point>& failures, Clock::time_point now) const;
    void expire_all(Clock::time_point now);

    std::size_t limit_;
    Clock::duration window_;
    std::mutex mutex_;
    std::map<std::string, std::deque<Clock::time_point>> failures_;
};

}  // namespace talus::server
