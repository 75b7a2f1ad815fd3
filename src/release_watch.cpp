#include "release_watch.hpp"

#include "release_actions.hpp"

namespace talus::launcher {
namespace {

bool check_if_idle(LauncherState& state) {
    if (!state.page_ready || state.downloading || state.checking) {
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
        if (!state.minimized_since) {
            state.minimized_since = when;
        }
        return false;
    }
    if (!state.minimized_since) {
        return false;
    }
    const bool long_enough = when - *state.minimized_since >= minimized_long_enough;
    state.minimized_since.reset();
    return long_enough && check_if_idle(state);
}

}  // namespace talus::launcher
