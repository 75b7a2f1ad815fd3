#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace talus::platform {

// A variable as a setting: its value when it is set, not empty and valid
// Unicode, as UTF-8; otherwise nothing.
[[nodiscard]] std::optional<std::string> environment_text(const char* name);

// A variable as a path, in the system's own encoding; any value that is set,
// the empty one included.
[[nodiscard]] std::optional<std::filesystem::path> environment_path(const char* name);

// A path from UTF-8 text.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

// A path as UTF-8 text for display; what cannot be represented becomes U+FFFD.
[[nodiscard]] std::string path_display_text(const std::filesystem::path& path);

}  // namespace talus::platform
