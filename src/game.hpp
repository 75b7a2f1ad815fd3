#pragma once

#include <string_view>

#include "state.hpp"

namespace talus::launcher {

// Before the system's text when the game could not be started.
inline constexpr std::string_view launch_failed_text = "Игра не запустилась: ";

// Starts the installed game as an independent process, minimises the window
// and hands the process to a watcher that reports its end. Called by "main"
// in the phase "ready" only. Main thread only; returns at once.
void launch_game(LauncherState& state);

// The watched game has ended. The window stays minimised.
void apply_game_exited(LauncherState& state);

}  // namespace talus::launcher
