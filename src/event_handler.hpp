#pragma once

#include "src/host/event_loop.hpp"
#include "state.hpp"

namespace talus::launcher {

// Applies one event to the record and publishes the whole record.
// Main thread only.
void handle_event(LauncherState& state, LauncherEvent event);

// The launcher's side of the event loop.
class LauncherHandler final : public host::LoopHandler {
public:
    explicit LauncherHandler(LauncherState& state) : state_(state) {}

    void handle_event(LauncherEvent event) override;
    // Nothing renders into a minimised window. Window events are published
    // only when they start a release check.
    void handle_window_resized(bool minimized, std::chrono::steady_clock::time_point when) override;
    // The periodic release check; published only when it starts one.
    void handle_timer() override;
    void handle_close_request() override;

private:
    LauncherState& state_;
};

}  // namespace talus::launcher
