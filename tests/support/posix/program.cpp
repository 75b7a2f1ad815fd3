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
#include "tests/support/program_streams.hpp"

namespace talus::testing {
namespace {

constexpr auto poll_interval = std::chrono::milliseconds(5);
constexpr auto stop_grace = std::chrono::seconds(5);

// The descriptor a spawn takes for a stream: -1 keeps ours.
int descriptor(std::optional<std::intptr_t> file) { return file ? static_cast<int>(*file) : -1; }

}  // namespace

std::expected<std::intptr_t, std::string> open_stream_file(const std::filesystem::path& path, StreamUse use) {
    const int flags = use == StreamUse::read ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::unexpected(platform::last_system_error_text());
    }
    return fd;
}

void close_stream_file(std::intptr_t file) { ::close(static_cast<int>(file)); }

std::expected<std::intptr_t, std::string> spawn_program(const std::filesystem::path& program,
                                                        std::span<const std::string> arguments,
                                                        const StreamFiles& files) {
    platform::posix::SpawnRequest request;
    request.program = program.native();
    request.arguments = arguments;
    request.standard_input = descriptor(files.input());
    request.standard_output = descriptor(files.output());
    request.standard_error = descriptor(files.error());
    const auto child = platform::posix::spawn(request);
    if (!child) {
        return std::unexpected(platform::system_error_text(child.error()));
    }
    return static_cast<std::intptr_t>(*child);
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
