/*
 * Reads environment variables as text or as paths, and turns UTF-8 text into paths and paths into
 * displayable text. Text must be valid UTF-8 to be returned, while path values keep their raw
 * bytes.
 */
#include "../environment.hpp"

#include <cstdlib>

#include "../utf8.hpp"

namespace talus::platform {

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

// Unlike environment_text, a variable that is set but empty gives an empty path here, not nullopt,
// so callers must check for that themselves.
std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// POSIX paths are bytes, and the launcher's texts are UTF-8.
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_display_text(const std::filesystem::path& path) { return replace_invalid_utf8(path.native()); }

}  // namespace talus::platform
