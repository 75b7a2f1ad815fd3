#include "../standard_input.hpp"

#include <windows.h>

#include <algorithm>

#include "../system_error.hpp"

namespace talus::platform {

std::expected<std::size_t, std::string> read_standard_input(std::span<std::uint8_t> buffer) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
    if (ReadFile(input, buffer.data(), wanted, &got, nullptr) == 0) {
        // A pipe whose writer has closed is the end of the input, not an error.
        if (GetLastError() == ERROR_BROKEN_PIPE) {
            return 0;
        }
        return std::unexpected(last_system_error_text());
    }
    return static_cast<std::size_t>(got);
}

}  // namespace talus::platform
