#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace talus {

// Swaps a finished, verified TALUS.part into place as TALUS.exe (mode 0755),
// keeping the previous game as TALUS.old.exe until the swap has succeeded,
// then writes the signed description to `latest`. The error is the system's
// text of the step that failed.
[[nodiscard]] std::expected<void, std::string> install_release(const std::filesystem::path& game_folder,
                                                               const std::filesystem::path& part_file,
                                                               std::span<const std::uint8_t> description);

}  // namespace talus
