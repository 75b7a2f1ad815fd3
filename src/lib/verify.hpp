#pragma once

#include <filesystem>

#include "release.hpp"

namespace talus {

// True when the SHA-256 of TALUS.exe in the game folder, as lowercase hex,
// equals the release's `sha256` byte for byte. A missing or unreadable file is
// false. Reads only; blocking, for a background task.
[[nodiscard]] bool verify_installed(const std::filesystem::path& game_folder, const Release& installed);

}  // namespace talus
