#include "net/stream/deadline.hpp"

namespace talus::server {

void Deadline::set(Clock::time_point at) {
    at_ = at;
    if (watching_ && at_ < armed_) {
        arm();
    }
}

void Deadline::watch(std::weak_ptr<void> owner) {
    owner_ = std::move(owner);
    watching_ = true;
    arm();
}

void Deadline::stop() {
    watching_ = false;
    armed_ = Clock::time_point::max();
    timer_.cancel();
}

void Deadline::arm() {
    armed_ = at_;
    if (at_ == Clock::time_point::max()) {
        return;  // a wake-up already set finds the deadline later and waits no more
    }
    // Replaces a wait already set; its handler is called as cancelled.
    timer_.expires_at(at_);
    timer_.async_wait([this, owner = owner_](const std::error_code& error) {
        if (error) {
            return;  // cancelled: this deadline may be gone
        }
        if (const auto alive = owner.lock()) {
            woke();
        }
    });
}

void Deadline::woke() {
    if (!watching_ || passed_) {
        return;
    }
    if (Clock::now() < at_) {
        arm();  // moved later meanwhile
        return;
    }
    passed_ = true;
    armed_ = Clock::time_point::max();
    on_passed_();
}

}  // namespace talus::server
