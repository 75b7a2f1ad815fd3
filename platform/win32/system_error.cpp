#include "../system_error.hpp"

#include <windows.h>

#include <array>

#include "wide_text.hpp"

namespace talus::platform {

std::string system_error_text(int code) {
    std::array<wchar_t, 512> buffer{};
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0,
                       buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
    // The system's texts end in a line break, which does not belong in a sentence.
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) {
        --length;
    }
    std::string text = length > 0 ? win32::to_utf8(std::wstring_view(buffer.data(), length)) : "Unknown error";
    return text + " (os error " + std::to_string(code) + ")";
}

std::string last_system_error_text() { return system_error_text(static_cast<int>(GetLastError())); }

}  // namespace talus::platform
