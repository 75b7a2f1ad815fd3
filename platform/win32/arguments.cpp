#include "arguments.hpp"

// windows.h first: shellapi.h builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <memory>
#include <new>

#include "../arguments.hpp"
#include "wide_text.hpp"

namespace talus::platform {
namespace win32 {
namespace {

struct LocalMemoryDeleter {
    void operator()(LPWSTR* words) const { LocalFree(words); }
};

}  // namespace

std::vector<std::string> command_line_words(const wchar_t* command_line) {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalMemoryDeleter> words(CommandLineToArgvW(command_line, &count));
    if (words == nullptr) {
        // It fails only when it cannot allocate the list.
        throw std::bad_alloc();
    }
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        result.push_back(to_utf8(words.get()[i]));
    }
    return result;
}

}  // namespace win32

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> words = win32::command_line_words(GetCommandLineW());
    if (!words.empty()) {
        words.erase(words.begin());
    }
    return words;
}

}  // namespace talus::platform
