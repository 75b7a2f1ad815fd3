#pragma once

#include <chrono>

#include "src/event_proxy.hpp"
#include "src/launcher_event.hpp"

namespace talus::host {

// How often the loop calls LoopHandler::handle_timer: the launcher looks for
// a new build this often while it stays open.
inline constexpr std::chrono::minutes timer_period{10};

// What the loop hands to the launcher, one call at a time, on the main thread.
class LoopHandler {
public:
    virtual ~LoopHandler() = default;
    // A LauncherEvent taken from the queue (page texts and task results).
    virtual void handle_event(launcher::LauncherEvent event) = 0;
    // The window finished a resize; minimising and restoring are resizes.
    // `when` is the loop's monotonic time of the change.
    virtual void handle_window_resized(bool minimized, std::chrono::steady_clock::time_point when) = 0;
    // Once every timer_period while run() runs, whether the window is shown or not.
    virtual void handle_timer() = 0;
    // The system asked to close the window (Alt+F4, the taskbar, end of input).
    virtual void handle_close_request() = 0;
};

// The main thread's event loop. Constructing one does nothing visible and
// cannot fail; the toolkit is brought up by PageHost::create.
class EventLoop {
public:
    virtual ~EventLoop() = default;

    // A proxy onto this loop, usable from any thread, valid before run().
    [[nodiscard]] virtual launcher::EventProxy proxy() = 0;

    // Main thread only. Waits for events without polling and passes each to
    // the handler until quit() is called; returns the code given to quit().
    // Events posted after that are dropped.
    virtual int run(LoopHandler& handler) = 0;

    // Main thread only. Ends run() once the current handler call returns.
    virtual void quit(int exit_code) = 0;
};

}  // namespace talus::host
