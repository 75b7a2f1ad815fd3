#include "../desktop.hpp"

#include <windows.h>

#include <algorithm>
#include <span>
#include <vector>

#include "spawn.hpp"
#include "wide_text.hpp"

namespace talus::platform {
namespace {

// explorer opens folders itself and hands addresses to the user's browser.
void start_explorer(std::wstring arguments) {
    auto explorer = win32::system_program(L"explorer");
    if (!explorer) {
        return;
    }
    win32::SpawnRequest request;
    request.program = std::move(*explorer);
    request.arguments = std::move(arguments);
    if (const auto child = win32::spawn(request)) {
        CloseHandle(*child);
    }
}

// What clip reads: the byte order mark, then the text, in UTF-16LE (the
// in-memory form of wchar_t on Windows), without a terminating zero.
std::vector<std::uint8_t> clipboard_input(std::string_view text) {
    const std::wstring wide = L"\xFEFF" + win32::to_wide(text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(wide.data());
    return std::vector<std::uint8_t>(bytes, bytes + wide.size() * sizeof(wchar_t));
}

bool write_all(HANDLE pipe, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (WriteFile(pipe, bytes.data(), wanted, &written, nullptr) == 0 || written == 0) {
            return false;
        }
        bytes = bytes.subspan(written);
    }
    return true;
}

}  // namespace

void open_folder_on_desktop(const std::filesystem::path& folder) {
    start_explorer(win32::quote_argument(folder.native()));
}

void open_address_on_desktop(std::string_view address) {
    start_explorer(win32::quote_argument(win32::to_wide(address)));
}

// explorer's own syntax: the switch and the quoted path are one argument,
// which the usual quoting would break, so it is passed exactly as built.
void reveal_file_on_desktop(const std::filesystem::path& file) {
    start_explorer(L"/select,\"" + file.native() + L"\"");
}

std::optional<bool> copy_text_to_clipboard(std::string_view text) {
    auto clip = win32::system_program(L"clip");
    if (!clip) {
        return false;
    }
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (CreatePipe(&read_end, &write_end, nullptr, 0) == 0) {
        return false;
    }
    win32::SpawnRequest request;
    request.program = std::move(*clip);
    request.standard_input = read_end;
    request.creation_flags = CREATE_NO_WINDOW;
    const auto child = win32::spawn(request);
    // clip holds its own copy of the read end; ours must go so that clip sees
    // the end of its input once the write end is closed.
    CloseHandle(read_end);
    if (!child) {
        CloseHandle(write_end);
        return false;
    }
    const bool written = write_all(write_end, clipboard_input(text));
    CloseHandle(write_end);
    const auto code = win32::wait_for_exit(*child);
    CloseHandle(*child);
    return written && code && *code == 0;
}

}  // namespace talus::platform
