#pragma once

#include <string_view>

#include "src/host/desktop.hpp"
#include "state.hpp"

namespace talus::launcher {

// What the actions below say: after uninstalling, saving and copying the codes.
inline constexpr std::string_view not_removed_text = "Не удалилось: закрой игру и попробуй еще раз.";
inline constexpr std::string_view removed_text = "Игра удалена.";
inline constexpr std::string_view not_saved_text = "Не сохранилось: ";
inline constexpr std::string_view saved_start_text = "Файл сохранён в папку «";
inline constexpr std::string_view saved_end_text = "»";
inline constexpr std::string_view copied_text = "Коды скопированы";
inline constexpr std::string_view not_copied_text = "Скопировать не вышло, сохраните в файл";

// Page actions that touch only this machine and finish quickly, run on the
// main thread inside the action's handler. Their guards are the
// dispatcher's.

// "folder": creates the game folder if needed and opens it.
void open_game_folder(LauncherState& state);

// "site", "telegram".
void open_link(LauncherState& state, std::string_view address);

// "uninstall": removes TALUS.exe and latest, nothing else.
void uninstall_game(LauncherState& state);

// "save_codes": writes the codes file into the Documents folder (the game
// folder when there is none) and shows it.
void save_codes_file(LauncherState& state);

// "copy_codes": true only when the text is on the clipboard.
[[nodiscard]] bool copy_to_clipboard(host::Desktop& desktop, std::string_view text);

// "copy_codes" as the dispatcher runs it: the codes text and the note.
void copy_codes(LauncherState& state);

}  // namespace talus::launcher
