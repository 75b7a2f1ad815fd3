/*
 * Converts between UTF-8 and UTF-16 by asking the system for the size first and then filling a
 * string of exactly that size. Empty text skips the system call, which rejects a length of zero.
 */
#include "wide_text.hpp"

#include <windows.h>

#include <climits>

namespace talus::platform::win32 {
namespace {

std::optional<std::string> convert(std::wstring_view text, DWORD flags) {
    if (text.empty()) {
        return std::string();
    }
    // One UTF-16 unit becomes at most three UTF-8 bytes, so this bound keeps the size within an
    // int.
    if (text.size() > INT_MAX / 4) {
        return std::nullopt;
    }
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

}  // namespace

std::string to_utf8(std::wstring_view text) { return convert(text, 0).value_or(std::string()); }

// With this flag an unpaired surrogate makes the sizing call return 0, which convert turns into
// nullopt.
std::optional<std::string> to_utf8_strict(std::wstring_view text) { return convert(text, WC_ERR_INVALID_CHARS); }

std::wstring to_wide(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return std::wstring();
    }
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return std::wstring();
    }
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
    return out;
}

}  // namespace talus::platform::win32
