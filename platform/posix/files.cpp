#include "../files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "../byte_stream.hpp"
#include "../system_error.hpp"

namespace talus::platform {
namespace {

// Writeback of a large file is started in steps of this size while it is
// written, so that flush() waits for the last step only instead of the whole
// file (a 500 MiB game would otherwise wait for all of it at the end).
constexpr off_t writeback_step = 8 << 20;

// Starts (does not wait for) writeback of the step that a write of `length`
// bytes ending at `end` completed, if any. Only a hint: failures are left to
// flush() to report.
void start_writeback(int fd, off_t end, std::size_t length) {
    const off_t begin = end - static_cast<off_t>(length);
    if (end / writeback_step == begin / writeback_step) {
        return;
    }
    const off_t step_end = end / writeback_step * writeback_step;
    ::sync_file_range(fd, step_end - writeback_step, writeback_step, SYNC_FILE_RANGE_WRITE);
}

void close_handle(std::intptr_t& handle) {
    if (handle != no_file) {
        ::close(static_cast<int>(handle));
        handle = no_file;
    }
}

}  // namespace

std::expected<WriteFile, std::string> WriteFile::create(const std::filesystem::path& path, FileAccess access) {
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return std::unexpected(last_system_error_text());
    }
    WriteFile file(fd);
    // The mode given to open applies only to a new file.
    if (access == FileAccess::owner_only && ::fchmod(fd, mode) != 0) {
        return std::unexpected(last_system_error_text());
    }
    return file;
}

void WriteFile::close() { close_handle(handle_); }

void ReadFile::close() { close_handle(handle_); }

std::expected<void, std::string> WriteFile::write_all(std::span<const std::uint8_t> bytes) {
    const std::size_t length = bytes.size();
    while (!bytes.empty()) {
        const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_system_error_text());
        }
        if (written == 0) {
            return std::unexpected(write_zero_text);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    if (const off_t end = ::lseek(static_cast<int>(handle_), 0, SEEK_CUR); end > 0) {
        start_writeback(static_cast<int>(handle_), end, length);
    }
    return {};
}

std::expected<void, std::string> WriteFile::flush() {
    if (::fsync(static_cast<int>(handle_)) != 0) {
        return std::unexpected(last_system_error_text());
    }
    return {};
}

std::expected<ReadFile, std::string> ReadFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(last_system_error_text());
    }
    return ReadFile(fd);
}

std::expected<std::size_t, std::string> ReadFile::read_some(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return std::unexpected(last_system_error_text());
        }
    }
}

std::expected<std::uint64_t, std::string> ReadFile::size() const {
    struct stat status{};
    if (::fstat(static_cast<int>(handle_), &status) != 0) {
        return std::unexpected(last_system_error_text());
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        return std::unexpected(system_error_text(error.value()));
    }
    return {};
}

std::expected<void, std::string> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename(2) replaces the target atomically.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return std::unexpected(last_system_error_text());
    }
    return {};
}

std::expected<void, std::string> delete_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return std::unexpected(last_system_error_text());
    }
    return {};
}

std::expected<void, std::string> make_executable(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), 0755) != 0) {
        return std::unexpected(last_system_error_text());
    }
    return {};
}

bool is_regular_file(const std::filesystem::path& path) {
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace talus::platform
