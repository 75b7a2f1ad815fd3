#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talus::platform {

// A process handle that owns nothing (-1: neither a process id nor a
// process handle can have that value).
inline constexpr std::intptr_t no_process = -1;

// A started program whose end can be awaited. Movable, not copyable; owns the
// process handle until wait() returns.
class ChildProcess {
public:
    // Starts the program with no arguments, in the working folder, with this
    // process's environment and standard handles and nothing else inherited.
    // No shell is involved. The error is the system's text.
    [[nodiscard]] static std::expected<ChildProcess, std::string> start(const std::filesystem::path& program,
                                                                        const std::filesystem::path& working_folder);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Blocks until the process has ended. Its exit code and any failure of
    // the wait are of no interest to the launcher: either way it is gone.
    void wait();

private:
    explicit ChildProcess(std::intptr_t handle) : handle_(handle) {}
    // Lets go of the handle without waiting; the process keeps running.
    void release();
    std::intptr_t handle_;
};

// Starts a program found by the system's search for a program name, with the
// arguments, and does not wait for it (the system reaps it). No shell.
[[nodiscard]] std::expected<void, std::string> start_detached(std::string_view program,
                                                              std::span<const std::string> arguments);

// Runs a program found on the search path, waits for it, and returns what it
// wrote on standard output (at most limit bytes) when it exited with 0.
[[nodiscard]] std::optional<std::string> run_for_output(std::string_view program,
                                                        std::span<const std::string> arguments, std::size_t limit);

}  // namespace talus::platform
