#pragma once

// The files a started program's streams are redirected to: opened and closed
// the same way on every system (program_streams.cpp), over small hooks that
// each system's program.cpp defines. Only RunningProgram uses this.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "program.hpp"

namespace talus::testing {

enum class StreamUse {
    read,   // an existing file
    write,  // created or emptied
};

// The system's handle (a descriptor, or a HANDLE as an integer) for the file,
// not inherited by child programs unless handed to them; or why not.
[[nodiscard]] std::expected<std::intptr_t, std::string> open_stream_file(const std::filesystem::path& path,
                                                                         StreamUse use);
void close_stream_file(std::intptr_t file);

// The redirected streams' files for one start, closed when the start is
// done (the child has its own copies by then). A stream without a path has
// no file: the child keeps ours.
class StreamFiles {
public:
    StreamFiles() = default;
    StreamFiles(const StreamFiles&) = delete;
    StreamFiles& operator=(const StreamFiles&) = delete;
    ~StreamFiles();

    // Opens every stream that has a path; the first failure's text.
    [[nodiscard]] std::expected<void, std::string> open(const ProgramStreams& streams);

    [[nodiscard]] std::optional<std::intptr_t> input() const { return input_; }
    [[nodiscard]] std::optional<std::intptr_t> output() const { return output_; }
    [[nodiscard]] std::optional<std::intptr_t> error() const { return error_; }

private:
    std::optional<std::intptr_t> input_;
    std::optional<std::intptr_t> output_;
    std::optional<std::intptr_t> error_;
};

// Starts the program with the arguments and the streams' files: the system's
// handle of the child (a process id, or a process HANDLE as an integer).
[[nodiscard]] std::expected<std::intptr_t, std::string> spawn_program(const std::filesystem::path& program,
                                                                      std::span<const std::string> arguments,
                                                                      const StreamFiles& files);

}  // namespace talus::testing
