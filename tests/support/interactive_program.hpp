#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talus::testing {

// A program a test runs, with its standard input, output and error as pipes
// and an environment of the test's choosing. Every wait is bounded; a program
// still running when the object goes is killed and reaped. POSIX hosts only.
class InteractiveProgram {
public:
    InteractiveProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment);
    InteractiveProgram(const InteractiveProgram&) = delete;
    InteractiveProgram& operator=(const InteractiveProgram&) = delete;
    ~InteractiveProgram();

    void write_line(std::string_view line);
    void close_input();

    // The next line of standard output (without its line feed), or nothing
    // when the output ended or the time ran out.
    [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    [[nodiscard]] std::optional<std::string> read_error_line(std::chrono::milliseconds timeout);

    // Everything still to come on standard output or error, until it ends.
    [[nodiscard]] std::string read_rest(std::chrono::milliseconds timeout);
    [[nodiscard]] std::string read_error_rest(std::chrono::milliseconds timeout);

    // The exit status, or nothing when the program did not end in time.
    [[nodiscard]] std::optional<int> wait(std::chrono::milliseconds timeout);

    // User and system CPU time the running program has used so far (Linux).
    [[nodiscard]] double cpu_seconds() const;

private:
    struct Stream {
        int fd = -1;
        std::string buffer;
        bool ended = false;
    };
    bool fill(Stream& stream, std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> line_of(Stream& stream, std::chrono::milliseconds timeout);
    std::string rest_of(Stream& stream, std::chrono::milliseconds timeout);

    int pid_ = -1;
    int input_ = -1;
    Stream output_;
    Stream error_;
    std::optional<int> status_;
};

}  // namespace talus::testing
