#pragma once

#include <functional>

#include "state.hpp"

namespace talus::launcher {

// Starts body on a detached thread of its own. A task reports only through
// its copy of the EventProxy and is never joined: the launcher may end with
// it still running. A thread that cannot be created ends the process.
void start_task(std::function<void()> body);

// The release tasks. Main thread only; each copies its inputs, sets its
// fields and returns at once.

// Asks the server for the current build. Unguarded: two checks may overlap.
void start_release_check(LauncherState& state);

// Downloads and installs the current build. Called only in the phases
// "install", "update" and "repair".
void start_download(LauncherState& state);

// Hashes the installed file against `installed`, the state's installed
// release. Called only with no download running.
void start_verify(LauncherState& state, const Release& installed);

// The results of those tasks applied to the record.
void apply_checked(LauncherState& state, Checked event);
void apply_verified(LauncherState& state, const Verified& event);
void apply_download_begun(LauncherState& state, DownloadBegun event);
void apply_progress(LauncherState& state, const Progress& event);
void apply_installed(LauncherState& state, Installed event);

}  // namespace talus::launcher
