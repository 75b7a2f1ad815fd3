#include "../standard_streams.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "wide_text.hpp"

namespace talus::platform {
namespace {

// Older consoles refuse a single large write; pieces of this many UTF-16
// units always pass.
constexpr std::size_t console_piece = 8192;

std::FILE* file_of(StandardStream stream) { return stream == StandardStream::output ? stdout : stderr; }

// The console behind the stream's descriptor, or nothing for a pipe or a file.
HANDLE console_behind(std::FILE* file) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0 ? handle : nullptr;
}

// Asked once per stream: what the descriptors stand for does not change
// while the program runs, and under wine each question is a round trip.
HANDLE console_of(StandardStream stream) {
    static const HANDLE output = console_behind(stdout);
    static const HANDLE error = console_behind(stderr);
    return stream == StandardStream::output ? output : error;
}

bool write_console(HANDLE console, std::wstring_view text) {
    while (!text.empty()) {
        std::size_t count = std::min(text.size(), console_piece);
        // A surrogate pair stays in one piece.
        if (count < text.size() && IS_HIGH_SURROGATE(text[count - 1])) {
            --count;
        }
        DWORD written = 0;
        if (WriteConsoleW(console, text.data(), static_cast<DWORD>(count), &written, nullptr) == 0 || written == 0) {
            return false;
        }
        text.remove_prefix(std::min<std::size_t>(written, count));
    }
    return true;
}

}  // namespace

void use_binary_standard_streams() {
    for (std::FILE* stream : {stdin, stdout, stderr}) {
        _setmode(_fileno(stream), _O_BINARY);
    }
}

bool write_standard_text(StandardStream stream, std::string_view text) {
    std::FILE* file = file_of(stream);
    if (const HANDLE console = console_of(stream)) {
        return std::fflush(file) == 0 && write_console(console, win32::to_wide(text));
    }
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

}  // namespace talus::platform
