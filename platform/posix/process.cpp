#include "../process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "../system_error.hpp"
#include "spawn.hpp"

namespace talus::platform {
std::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                             const std::filesystem::path& working_folder) {
    // The child changes folder before it executes, so a relative program path
    // would be looked up from the wrong place.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(program, error);
    if (error) {
        return std::unexpected(system_error_text(error.value()));
    }
    posix::SpawnRequest request;
    request.program = absolute.native();
    request.working_folder = working_folder.c_str();
    const auto child = posix::spawn(request);
    if (!child) {
        return std::unexpected(system_error_text(child.error()));
    }
    return ChildProcess(*child);
}

// Nothing to release on POSIX: the process id is freed by the wait.
void ChildProcess::release() { handle_ = no_process; }

void ChildProcess::wait() {
    if (handle_ != no_process) {
        static_cast<void>(posix::wait_for(static_cast<pid_t>(handle_)));
        handle_ = no_process;
    }
}

namespace {

// Reaps the child on a thread of its own so that no zombie stays behind.
// Without a thread the child stays a zombie until the launcher ends:
// harmless, since nobody looks at the outcome.
void reap_in_background(pid_t child) {
    try {
        std::thread([child] { static_cast<void>(posix::wait_for(child)); }).detach();
    } catch (const std::system_error&) {
        return;
    }
}

}  // namespace

std::expected<void, std::string> start_detached(std::string_view program, std::span<const std::string> arguments) {
    posix::SpawnRequest request;
    request.program = std::string(program);
    request.search_path = true;
    request.arguments = arguments;
    const auto child = posix::spawn(request);
    if (!child) {
        return std::unexpected(system_error_text(child.error()));
    }
    reap_in_background(*child);
    return {};
}

std::optional<std::string> run_for_output(std::string_view program, std::span<const std::string> arguments,
                                          std::size_t limit) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix::SpawnRequest request;
    request.program = std::string(program);
    request.search_path = true;
    request.arguments = arguments;
    request.standard_output = pipe_ends[1];
    const auto child = posix::spawn(request);
    close(pipe_ends[1]);
    if (!child) {
        close(pipe_ends[0]);
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    while (output.size() < limit) {
        const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    const int status = posix::wait_for(*child);
    if (output.size() > limit || status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

}  // namespace talus::platform
