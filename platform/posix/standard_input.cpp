/*
 * Reads straight from the descriptor, bypassing the C library's stdin buffer, and repeats a read
 * that a signal interrupted before any byte arrived.
 */
#include "../standard_input.hpp"

#include <unistd.h>

#include <cerrno>

#include "../system_error.hpp"

namespace talus::platform {

std::expected<std::size_t, std::string> read_standard_input(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return std::unexpected(last_system_error_text());
        }
    }
}

}  // namespace talus::platform
