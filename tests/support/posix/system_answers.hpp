#pragma once

// What this system answers where the platform tests depend on the system:
// the texts of its errors and what a program file (named *.exe) looks like
// after make_executable.

#include <filesystem>
#include <string>

namespace talus::testing {

inline std::string missing_file_text() { return "No such file or directory (os error 2)"; }
// create_folders and WriteFile::create on a path below an existing file.
inline std::string folder_below_file_text() { return "Not a directory (os error 20)"; }
inline std::string file_below_file_text() { return "Not a directory (os error 20)"; }
inline constexpr std::filesystem::perms executable_permissions = std::filesystem::perms(0755);

}  // namespace talus::testing
