#pragma once

// A connection's one deadline, moved by each phase, and the watchdog that
// acts once when it passes. The watchdog is one timer wait, not a coroutine
// of its own, so that an idle connection holds little; moving the deadline
// earlier wakes it sooner, and a later deadline is found when it wakes. Used
// on the connection's own executor only.

#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace talus::server {

using Clock = std::chrono::steady_clock;

class Deadline {
public:
    // `on_passed` runs once, when the deadline passes while watched.
    Deadline(const asio::any_io_executor& executor, std::function<void()> on_passed)
        : timer_(executor), on_passed_(std::move(on_passed)) {}

    void set(Clock::time_point at);
    void set_after(Clock::duration duration) { set(Clock::now() + duration); }
    [[nodiscard]] Clock::time_point at() const { return at_; }

    // Watches from now on. The timer's wake-up acts only while `owner`, which
    // holds this deadline, is alive.
    void watch(std::weak_ptr<void> owner);
    // Watches no more.
    void stop();
    [[nodiscard]] bool passed() const { return passed_; }

private:
    void arm();
    void woke();

    asio::steady_timer timer_;
    std::function<void()> on_passed_;
    std::weak_ptr<void> owner_;
    Clock::time_point at_ = Clock::time_point::max();
    Clock::time_point armed_ = Clock::time_point::max();  // when the timer wakes; max: it does not
    bool watching_ = false;
    bool passed_ = false;
};

}  // namespace talus::server
