// Whole buffers in and out of a connection, the same on every system: built
// on one receive call (read_some) and one send call (send_some) alone.
#include "socket_system.hpp"

namespace talus::platform {

std::expected<void, std::string> Connection::read_exact(std::span<std::uint8_t> buffer) {
    while (!buffer.empty()) {
        auto got = read_some(buffer);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            return std::unexpected(unexpected_end_text);
        }
        buffer = buffer.subspan(*got);
    }
    return {};
}

std::expected<void, std::string> Connection::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto sent = socket_system::send_some(socket_, bytes);
        if (!sent) {
            return std::unexpected(sent.error());
        }
        if (*sent == 0) {
            return std::unexpected(write_zero_text);
        }
        bytes = bytes.subspan(*sent);
    }
    return {};
}

}  // namespace talus::platform
