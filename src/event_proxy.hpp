#pragma once

#include <memory>

#include "launcher_event.hpp"

namespace talus::launcher {

// What an event loop offers to other threads: append an event and wake the
// loop. Implementations never wait for the main thread and refuse events once
// the loop has ended.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Any thread. False once the loop has ended.
    virtual bool post(LauncherEvent event) = 0;
};

// The handle tasks use to report to the main thread. Cheap to copy; every task
// gets its own copy. Sending never blocks, and a send after the loop ended is
// dropped: a task that outlives the loop has nobody left to tell.
class EventProxy {
public:
    explicit EventProxy(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

    // Any thread.
    void send(LauncherEvent event) const { static_cast<void>(sink_->post(std::move(event))); }

private:
    std::shared_ptr<EventSink> sink_;
};

}  // namespace talus::launcher
