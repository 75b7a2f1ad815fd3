#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talus::platform {

// The fatal start-up text when no data folder can be derived.
inline constexpr std::string_view data_folder_missing_text = "LOCALAPPDATA";

// The launcher's data folder, "TALUS" in the user's local application data:
// LOCALAPPDATA when it is set (any value); on systems without it, the user's
// data home. None of them: data_folder_missing_text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_folder();

// The user's Documents folder, or nothing when it cannot be found or is not
// a folder.
[[nodiscard]] std::optional<std::filesystem::path> documents_folder();

}  // namespace talus::platform
