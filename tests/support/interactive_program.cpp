#include "interactive_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace talus::testing {
namespace {

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (const std::string& text : texts) result.push_back(const_cast<char*>(text.c_str()));
    result.push_back(nullptr);
    return result;
}

}  // namespace

InteractiveProgram::InteractiveProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t pid = 0;
    const int rc =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers(argv).data(), pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        throw std::runtime_error("posix_spawn " + program.string());
    }
    pid_ = pid;
    input_ = in[1];
    output_.fd = out[0];
    error_.fd = err[0];
    // A program that has stopped reading must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
}

InteractiveProgram::~InteractiveProgram() {
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    for (int fd : {input_, output_.fd, error_.fd}) {
        if (fd >= 0) close(fd);
    }
}

void InteractiveProgram::write_line(std::string_view line) {
    std::string bytes(line);
    bytes.push_back('\n');
    std::string_view rest = bytes;
    while (!rest.empty() && input_ >= 0) {
        const ssize_t written = ::write(input_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

void InteractiveProgram::close_input() {
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
}

bool InteractiveProgram::fill(Stream& stream, std::chrono::steady_clock::time_point deadline) {
    if (stream.ended) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{stream.fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready <= 0) return ready < 0 && errno == EINTR;
    char chunk[65536];
    const ssize_t got = ::read(stream.fd, chunk, sizeof chunk);
    if (got <= 0) {
        if (got < 0 && errno == EINTR) return true;
        stream.ended = true;
        return false;
    }
    stream.buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
}

std::optional<std::string> InteractiveProgram::line_of(Stream& stream, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto feed = stream.buffer.find('\n');
        if (feed != std::string::npos) {
            std::string line = stream.buffer.substr(0, feed);
            stream.buffer.erase(0, feed + 1);
            return line;
        }
        if (!fill(stream, deadline) && (stream.ended || std::chrono::steady_clock::now() >= deadline)) {
            return std::nullopt;
        }
    }
}

std::string InteractiveProgram::rest_of(Stream& stream, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!stream.ended && std::chrono::steady_clock::now() < deadline) {
        fill(stream, deadline);
    }
    return std::exchange(stream.buffer, {});
}

std::optional<std::string> InteractiveProgram::read_line(std::chrono::milliseconds timeout) {
    return line_of(output_, timeout);
}
std::optional<std::string> InteractiveProgram::read_error_line(std::chrono::milliseconds timeout) {
    return line_of(error_, timeout);
}
std::string InteractiveProgram::read_rest(std::chrono::milliseconds timeout) { return rest_of(output_, timeout); }
std::string InteractiveProgram::read_error_rest(std::chrono::milliseconds timeout) { return rest_of(error_, timeout); }

double InteractiveProgram::cpu_seconds() const {
    // Fields 14 and 15 of /proc/PID/stat, in clock ticks; the name in
    // parentheses may hold spaces, so counting starts after it.
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long user = 0;
    unsigned long system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::stoul(field);
        if (index == 15) {
            system = std::stoul(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<int> InteractiveProgram::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

}  // namespace talus::testing
