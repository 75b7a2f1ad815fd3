#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace talus::platform {

// The system's opener for folders and addresses (explorer, xdg-open), started
// and not awaited. Failures to start are ignored by design: the launcher shows
// nothing for them.
void open_folder_on_desktop(const std::filesystem::path& folder);
void open_address_on_desktop(std::string_view address);

// Shows a saved file: its folder with the file selected where the system can
// select, else the folder that holds it.
void reveal_file_on_desktop(const std::filesystem::path& file);

// Puts UTF-8 text on the clipboard through the system's own program where
// one needs no window (Windows: clip); true only when the text is there.
// Nothing where the clipboard belongs to the window toolkit, which the host
// then supplies.
[[nodiscard]] std::optional<bool> copy_text_to_clipboard(std::string_view text);

}  // namespace talus::platform
