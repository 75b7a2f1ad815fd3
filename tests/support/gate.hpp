#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace talus::testing {

// Holds the threads that pass it until the test opens it: work made to
// stall where a case needs it to. Every wait is bounded, so a case that goes
// wrong fails rather than hangs.
class Gate {
public:
    static constexpr std::chrono::seconds longest_wait{10};

    // Waits until the gate is open; false when it stayed shut too long.
    bool pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        return changed_.wait_for(lock, longest_wait, [this] { return open_; });
    }
    // True once `count` threads have come to the gate.
    bool wait_for_waiting(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, longest_wait, [&] { return waiting_ >= count; });
    }
    void release() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

}  // namespace talus::testing
