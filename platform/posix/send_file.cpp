#include "../send_file.hpp"

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>

#include "../system_error.hpp"

namespace talus::platform {

std::expected<void, std::string> send_file(Connection& connection, ReadFile& file, std::uint64_t length) {
    // sendfile moves at most about 2 GiB per call; smaller steps keep each
    // call within the send time-out's reach.
    constexpr std::uint64_t step = 1 << 20;
    while (length > 0) {
        const ssize_t sent =
            ::sendfile(static_cast<int>(connection.native_handle()), static_cast<int>(file.native_handle()), nullptr,
                       static_cast<std::size_t>(std::min(length, step)));
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_system_error_text());
        }
        if (sent == 0) {
            return std::unexpected("file ended early");
        }
        length -= static_cast<std::uint64_t>(sent);
    }
    return {};
}

}  // namespace talus::platform
