#include "../single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "../system_error.hpp"
#include "../text_key.hpp"

namespace talus::platform {
namespace {

// Empty; only its lock means anything.
constexpr const char* lock_file_name = "launcher.lock";

}  // namespace

std::expected<std::optional<DataFolderClaim>, std::string> DataFolderClaim::acquire(
    const std::filesystem::path& folder) {
    const int fd = ::open((folder / lock_file_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(last_system_error_text());
    }
    DataFolderClaim claim(fd);
    // flock, not fcntl locks: held by this open file, so a second claim in
    // the same process is refused as well, and never passed to the game.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::optional<DataFolderClaim>();
        }
        if (errno != EINTR) {
            return std::unexpected(last_system_error_text());
        }
    }
    return std::optional<DataFolderClaim>(std::move(claim));
}

void DataFolderClaim::release() {
    if (handle_ != no_claim) {
        ::close(static_cast<int>(handle_));
        handle_ = no_claim;
    }
}

std::string data_folder_key(const std::filesystem::path& folder) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(folder, error);
    return text_key((error ? folder : absolute).lexically_normal().native());
}

}  // namespace talus::platform
