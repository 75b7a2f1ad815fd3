#pragma once

#include <filesystem>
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

}  // namespace talus::platform
