#pragma once

// What this system answers where the platform tests depend on the system:
// the texts of its errors and what a program file (named *.exe) looks like
// after make_executable.
// The wording of the texts is the system's (FormatMessageW) and differs
// between Windows versions and wine, so the codes are what is fixed here.

#include "platform/system_error.hpp"

#include <filesystem>
#include <string>

namespace talus::testing {

inline std::string missing_file_text() { return platform::system_error_text(2); }          // ERROR_FILE_NOT_FOUND
// CreateDirectoryW meets the file where a folder should be.
inline std::string folder_below_file_text() { return platform::system_error_text(183); }   // ERROR_ALREADY_EXISTS
inline std::string file_below_file_text() { return platform::system_error_text(3); }       // ERROR_PATH_NOT_FOUND
// Windows runs programs by extension and has no mode to set; libstdc++ shows
// a .exe file as 0777.
inline constexpr std::filesystem::perms executable_permissions = std::filesystem::perms(0777);

}  // namespace talus::testing
