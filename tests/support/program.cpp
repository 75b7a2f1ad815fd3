// What starting and owning a running program means, the same on every
// system: the streams' files are opened before the start and closed after it,
// a move leaves the source owning nothing, and the owner stops its program
// when it ends (spawn_program() and stop() are the system's part).
#include "program.hpp"

#include <utility>

#include "program_streams.hpp"

namespace talus::testing {

std::expected<RunningProgram, std::string> RunningProgram::start(const std::filesystem::path& program,
                                                                 std::span<const std::string> arguments,
                                                                 const ProgramStreams& streams) {
    StreamFiles files;
    if (auto opened = files.open(streams); !opened) {
        return std::unexpected(opened.error());
    }
    const auto child = spawn_program(program, arguments, files);
    if (!child) {
        return std::unexpected(child.error());
    }
    return RunningProgram(*child);
}

RunningProgram::RunningProgram(RunningProgram&& other) noexcept : handle_(std::exchange(other.handle_, no_program)) {}

RunningProgram& RunningProgram::operator=(RunningProgram&& other) noexcept {
    if (this != &other) {
        stop();
        handle_ = std::exchange(other.handle_, no_program);
    }
    return *this;
}

RunningProgram::~RunningProgram() { stop(); }

}  // namespace talus::testing
