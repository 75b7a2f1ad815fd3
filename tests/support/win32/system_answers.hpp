#pragma once

// What this system answers where a test depends on the system: the texts of
// its errors, what a program file (named *.exe) looks like after
// make_executable, a path that has no UTF-8 form, and who may open a secret.
// The wording of the texts is the system's (FormatMessageW) and differs
// between Windows versions and wine, so the codes are what is fixed here.

#include <filesystem>
#include <string>

#include "platform/system_error.hpp"

namespace talus::testing {

inline std::string missing_file_text() { return platform::system_error_text(2); }  // ERROR_FILE_NOT_FOUND
// CreateDirectoryW meets the file where a folder should be.
inline std::string folder_below_file_text() { return platform::system_error_text(183); }  // ERROR_ALREADY_EXISTS
inline std::string file_below_file_text() { return platform::system_error_text(3); }      // ERROR_PATH_NOT_FOUND
// Windows runs programs by extension and has no mode to set; libstdc++ shows
// a .exe file as 0777.
inline constexpr std::filesystem::perms executable_permissions = std::filesystem::perms(0777);

// Windows paths are UTF-16: two unpaired surrogates, shown as two U+FFFD.
inline std::filesystem::path unrepresentable_folder() { return std::filesystem::path(L"/games/\xDC00\xD800x"); }
inline constexpr const char* unrepresentable_folder_text = "/games/\xEF\xBF\xBD\xEF\xBF\xBDx";

// The file's access list is its own (nothing inherited from the folder) and
// grants access to the current user alone.
[[nodiscard]] bool only_owner_may_open(const std::filesystem::path& path);

// Whether the file system keeps access lists as set. Wine does not: it
// answers every query with a list made up from the Unix mode.
[[nodiscard]] bool file_access_is_kept();

// The same under wine, which passes /dev/full and /dev/null through:
// ERROR_DISK_FULL and ERROR_INVALID_PARAMETER.
inline constexpr const char* disk_full_code = "(os error 112)";
inline constexpr const char* flush_refused_code = "(os error 87)";

}  // namespace talus::testing
