#pragma once

// The files the launcher keeps in the game folder; no other file there is touched.

#include <string_view>

namespace talus {

inline constexpr std::string_view game_file_name = "TALUS.exe";          // the installed game
inline constexpr std::string_view part_file_name = "TALUS.part";         // the download in progress
inline constexpr std::string_view old_game_file_name = "TALUS.old.exe";  // the previous game during the swap
inline constexpr std::string_view installed_record_name = "latest";      // the installed build's signed description

}  // namespace talus
