#include "../send_file.hpp"

#include <algorithm>
#include <array>

namespace talus::platform {

// Through one buffer with ordinary sends, so that the connection's send
// time-out applies to every step as it does to sendfile on POSIX.
std::expected<void, std::string> send_file(Connection& connection, ReadFile& file, std::uint64_t length) {
    std::array<std::uint8_t, 1 << 16> buffer{};
    while (length > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        auto got = file.read_some(std::span(buffer).first(wanted));
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            return std::unexpected("file ended early");
        }
        if (auto sent = connection.write_all(std::span(buffer).first(*got)); !sent) {
            return sent;
        }
        length -= *got;
    }
    return {};
}

}  // namespace talus::platform
