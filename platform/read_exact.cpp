#include "net.hpp"

namespace talus::platform {

// The same on every system: built on read_some alone.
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

}  // namespace talus::platform
