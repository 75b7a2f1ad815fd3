#include "../environment.hpp"

#include <windows.h>

#include "wide_text.hpp"

namespace talus::platform {
namespace {

// The variable through the wide API, which is the process's own copy; nothing
// when it is unset (an empty value is set).
std::optional<std::wstring> wide_variable(const char* name) {
    const std::wstring wide_name = win32::to_wide(name);
    std::wstring value(64, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        // Too small: the length asked for includes the terminating zero. The
        // value may grow between calls, hence the bounded retry.
        value.assign(length, L'\0');
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> environment_text(const char* name) {
    const auto value = wide_variable(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    // A value that is not valid UTF-16 (an unpaired surrogate) is not a text.
    return win32::to_utf8_strict(*value);
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    auto value = wide_variable(name);
    if (!value) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(*value));
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win32::to_wide(text)); }

std::string path_display_text(const std::filesystem::path& path) { return win32::to_utf8(path.native()); }

}  // namespace talus::platform
