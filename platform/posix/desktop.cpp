#include "../desktop.hpp"

#include <array>
#include <string>

#include "../process.hpp"

namespace talus::platform {
namespace {

// xdg-open hands folders and addresses to the user's chosen programs.
void start_opener(std::string target) {
    const std::array<std::string, 1> arguments{std::move(target)};
    static_cast<void>(start_detached("xdg-open", arguments));
}

}  // namespace

void open_folder_on_desktop(const std::filesystem::path& folder) { start_opener(folder.native()); }

void open_address_on_desktop(std::string_view address) { start_opener(std::string(address)); }

// xdg-open cannot select a file, so the folder that holds it is opened.
void reveal_file_on_desktop(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    start_opener(folder.empty() ? std::string(".") : folder.native());
}

// The X11 and Wayland clipboards belong to the toolkit: the GTK host owns it.
std::optional<bool> copy_text_to_clipboard(std::string_view) { return std::nullopt; }

}  // namespace talus::platform
