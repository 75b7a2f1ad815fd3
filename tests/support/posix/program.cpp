#include "tests/support/program.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/posix/spawn.hpp"
#include "platform/system_error.hpp"

namespace talus::testing {
namespace {

constexpr auto poll_interval = std::chrono::milliseconds(5);
constexpr auto stop_grace = std::chrono::seconds(5);

// A descriptor for one redirected stream, closed when the start is done.
struct StreamFile {
    int fd = -1;
    StreamFile() = default;
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    ~StreamFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::expected<void, std::string> open_stream(StreamFile& file, const std::filesystem::path& path, int flags) {
    if (path.empty()) {
        return {};
    }
    file.fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (file.fd < 0) {
        return std::unexpected(platform::last_system_error_text());
    }
    return {};
}

}  // namespace

std::expected<RunningProgram, std::string> RunningProgram::start(const std::filesystem::path& program,
                                                                 std::span<const std::string> arguments,
                                                                 const ProgramStreams& streams) {
    StreamFile input;
    StreamFile output;
    StreamFile error;
    for (auto opened : {open_stream(input, streams.input, O_RDONLY),
                        open_stream(output, streams.output, O_WRONLY | O_CREAT | O_TRUNC),
                        open_stream(error, streams.error, O_WRONLY | O_CREAT | O_TRUNC)}) {
        if (!opened) {
            return std::unexpected(opened.error());
        }
    }
    platform::posix::SpawnRequest request;
    request.program = program.native();
    request.arguments = arguments;
    request.standard_input = input.fd;
    request.standard_output = output.fd;
    request.standard_error = error.fd;
    const auto child = platform::posix::spawn(request);
    if (!child) {
        return std::unexpected(platform::system_error_text(child.error()));
    }
    return RunningProgram(*child);
}

std::optional<int> RunningProgram::wait_for_exit(std::chrono::milliseconds limit) {
    if (handle_ == no_program) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
        if (done == static_cast<pid_t>(handle_) || (done < 0 && errno != EINTR)) {
            handle_ = no_program;
            return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

void RunningProgram::stop() {
    if (handle_ == no_program) {
        return;
    }
    ::kill(static_cast<pid_t>(handle_), SIGTERM);
    if (!wait_for_exit(std::chrono::duration_cast<std::chrono::milliseconds>(stop_grace))) {
        ::kill(static_cast<pid_t>(handle_), SIGKILL);
        static_cast<void>(platform::posix::wait_for(static_cast<pid_t>(handle_)));
        handle_ = no_program;
    }
}

std::uint64_t RunningProgram::peak_resident_bytes() const {
    // The "VmHWM:   1234 kB" line of the process's status.
    std::FILE* status = std::fopen(("/proc/" + std::to_string(handle_) + "/status").c_str(), "r");
    if (status == nullptr) {
        return 0;
    }
    char line[256];
    unsigned long long kibibytes = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %llu kB", &kibibytes) == 1) {
            break;
        }
    }
    std::fclose(status);
    return static_cast<std::uint64_t>(kibibytes) * 1024;
}

std::uint64_t RunningProgram::id() const { return static_cast<std::uint64_t>(handle_); }

std::uint64_t peak_resident_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts kibibytes
}

}  // namespace talus::testing
