#pragma once

#include <filesystem>
#include <string_view>

namespace talus::host {

// What the launcher asks of the desktop. Main thread only. Opening and
// revealing start the system's opener and never wait for it; failures to
// start are ignored, as nothing the player could do follows from them.
class Desktop {
public:
    virtual ~Desktop() = default;

    virtual void open_folder(const std::filesystem::path& folder) = 0;
    virtual void open_address(std::string_view address) = 0;
    // Shows a file just saved: its folder, with the file selected where the desktop can.
    virtual void reveal_file(const std::filesystem::path& file) = 0;
    // Puts UTF-8 text on the clipboard; true only when it is there.
    [[nodiscard]] virtual bool copy_text(std::string_view text) = 0;
};

}  // namespace talus::host
