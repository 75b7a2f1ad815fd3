#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace talus::testing {

// Where a started program's standard streams go; an empty path keeps ours.
struct ProgramStreams {
    std::filesystem::path input;   // read from this file
    std::filesystem::path output;  // written to this file (created or emptied)
    std::filesystem::path error;   // written to this file (created or emptied)
};

// A program that this process starts with arguments and drives: the tests
// and benchmarks run talus-server and talusctl this way. The program is
// stopped when the object is destroyed, so none outlives its owner.
class RunningProgram {
public:
    [[nodiscard]] static std::expected<RunningProgram, std::string> start(const std::filesystem::path& program,
                                                                          std::span<const std::string> arguments,
                                                                          const ProgramStreams& streams = {});

    RunningProgram(RunningProgram&& other) noexcept;
    RunningProgram& operator=(RunningProgram&& other) noexcept;
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram();

    // Waits at most `limit` for the program to end; its exit code, or nothing
    // when it is still running. A program ended by a signal gives -1.
    [[nodiscard]] std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

    // Asks the program to end (SIGTERM on POSIX), waits a while, then ends it
    // for good. Nothing happens when it has already ended.
    void stop();

    // The largest resident memory the running program has had so far, in
    // bytes; 0 when it cannot be read. The benchmarks and tests watch a
    // server's memory with it.
    [[nodiscard]] std::uint64_t peak_resident_bytes() const;
    // The system's process id, for tests that signal or measure the program.
    [[nodiscard]] std::uint64_t id() const;

private:
    // A handle that owns nothing (-1: neither a process id nor a process
    // handle can have that value).
    static constexpr std::intptr_t no_program = -1;

    explicit RunningProgram(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// The largest resident memory this process has had so far, in bytes.
[[nodiscard]] std::uint64_t peak_resident_bytes();

}  // namespace talus::testing
