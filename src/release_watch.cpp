/*
 * Starts release checks from the timer and from the window's return, both through one idle test. A
 * check refused there is not queued; a later timer or return tries again.
 */
#include "release_watch.hpp"

#include "release_actions.hpp"

namespace talus::launcher {
namespace {

bool check_if_idle(LauncherState& state) {
    if (!state.watch.page_ready || state.release.downloading || state.release.checking) {
        return false;
    }
    start_release_check(state);
    return true;
}

}  // namespace

bool watch_timer(LauncherState& state) { return check_if_idle(state); }

bool watch_window(LauncherState& state, bool minimized, std::chrono::steady_clock::time_point when) {
    if (minimized) {
        // The toolkit repeats the state on other changes; the first one counts.
        if (!state.watch.minimized_since) {
            state.watch.minimized_since = when;
        }
        return false;
    }
    if (!state.watch.minimized_since) {
        return false;
    }
    const bool long_enough = when - *state.watch.minimized_since >= minimized_long_enough;
    // Cleared even when no check follows, so each minimising is timed afresh: 59 seconds and then
    // 30 do not add up.
    state.watch.minimized_since.reset();
    return long_enough && check_if_idle(state);
}

}  // namespace talus::launcher
