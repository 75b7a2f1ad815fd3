#pragma once

#include <string_view>

#include "state.hpp"

namespace talus::launcher {

// What "verify" says at once: that it runs, or that there is nothing to verify.
inline constexpr std::string_view verifying_text = "Проверяю";
inline constexpr std::string_view nothing_to_verify_text = "Проверять пока нечего.";
// What the verification says when it ends.
inline constexpr std::string_view verified_text = "Все файлы на месте.";
inline constexpr std::string_view mismatch_text = "Файлы не совпали: на вкладке «Игра» нажми «Починить».";

// The release tasks and their results: the check with the server, the
// download and install, the verification of the installed file. Main thread
// only; each copies its inputs, sets its fields and returns at once.

// Asks the server for the current build. Unguarded: two checks may overlap.
void start_release_check(LauncherState& state);

// Downloads and installs the current build. Called only in the phases
// "install", "update" and "repair".
void start_download(LauncherState& state);

// "verify": hashes the installed file and says so; with no release installed
// or a download running (it would replace the file being read), says there
// is nothing to verify instead.
void verify_files(LauncherState& state);

// The results of those tasks applied to the record.
void apply_checked(LauncherState& state, Checked event);
void apply_verified(LauncherState& state, const Verified& event);
void apply_download_begun(LauncherState& state, DownloadBegun event);
void apply_progress(LauncherState& state, const Progress& event);
void apply_installed(LauncherState& state, Installed event);

}  // namespace talus::launcher
