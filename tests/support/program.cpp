// What owning a running program means, the same on every system: a move
// leaves the source owning nothing, and the owner stops its program when it
// ends (stop() is the system's part).
#include "program.hpp"

#include <utility>

namespace talus::testing {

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
