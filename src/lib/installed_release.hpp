#pragma once

#include <filesystem>
#include <optional>

#include "release.hpp"
#include "release_key.hpp"

namespace talus {

// The installed build: `latest` in the game folder must verify and parse, and
// TALUS.exe must exist as a regular file; otherwise nothing is installed.
// Why it is not installed is never shown.
[[nodiscard]] std::optional<Release> read_installed_release(const std::filesystem::path& game_folder,
                                                            const ReleaseKey& key = release_key());

}  // namespace talus
