#pragma once

#include <chrono>

#include "state.hpp"

namespace talus::launcher {

// A build published while the launcher stays open shows up without a restart:
// a release check on the loop's timer and when the window comes back after a
// while minimised. Only while nothing is downloaded or checked; the game
// running does not stop it, and nothing is downloaded by itself. Each returns
// whether it started a check (the state then needs publishing). Main thread only.

// How long the window must have been minimised for its return to check.
inline constexpr std::chrono::minutes minimized_long_enough{1};

// The loop's timer fired (every host::timer_period).
bool watch_timer(LauncherState& state);

// The window was minimised or came back at `when`.
bool watch_window(LauncherState& state, bool minimized, std::chrono::steady_clock::time_point when);

}  // namespace talus::launcher
