#pragma once

// What this system answers where a test depends on the system: the texts of
// its errors, what a program file (named *.exe) looks like after
// make_executable, a path that has no UTF-8 form, and who may open a secret.

#include <filesystem>
#include <string>

namespace talus::testing {

inline std::string missing_file_text() { return "No such file or directory (os error 2)"; }
// create_folders and WriteFile::create on a path below an existing file.
inline std::string folder_below_file_text() { return "Not a directory (os error 20)"; }
inline std::string file_below_file_text() { return "Not a directory (os error 20)"; }
inline constexpr std::filesystem::perms executable_permissions = std::filesystem::perms(0755);

// POSIX paths are bytes: two that are not UTF-8, shown as two U+FFFD.
inline std::filesystem::path unrepresentable_folder() { return std::filesystem::path("/games/\xFF\xFEx"); }
inline constexpr const char* unrepresentable_folder_text = "/games/\xEF\xBF\xBD\xEF\xBF\xBDx";

// Mode 0600: read and write for the owner, nothing for anybody else.
inline bool only_owner_may_open(const std::filesystem::path& path) {
    using std::filesystem::perms;
    return (std::filesystem::status(path).permissions() & perms::all) == (perms::owner_read | perms::owner_write);
}

inline bool file_access_is_kept() { return true; }

// The code ending the text of a write to /dev/full (ENOSPC) and of a flush of
// /dev/null (EINVAL).
inline constexpr const char* disk_full_code = "(os error 28)";
inline constexpr const char* flush_refused_code = "(os error 22)";

}  // namespace talus::testing
