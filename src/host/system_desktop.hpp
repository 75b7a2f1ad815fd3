#pragma once

#include "desktop.hpp"
#include "platform/desktop.hpp"

namespace talus::host {

// The desktop of a real launcher: opening and revealing go to the system's
// opener through the platform seam. The clipboard belongs to the window
// toolkit where the system has no toolkit-free one, so each host supplies it.
class SystemDesktop : public Desktop {
public:
    void open_folder(const std::filesystem::path& folder) override { platform::open_folder_on_desktop(folder); }
    void open_address(std::string_view address) override { platform::open_address_on_desktop(address); }
    void reveal_file(const std::filesystem::path& file) override { platform::reveal_file_on_desktop(file); }
};

}  // namespace talus::host
