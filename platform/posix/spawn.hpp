#pragma once

// posix_spawn as the POSIX seam uses it; internal to platform/posix and to the
// tests' RunningProgram (tests/support/posix/program.cpp).

#include <sys/types.h>

#include <expected>
#include <span>
#include <string>

namespace talus::platform::posix {

struct SpawnRequest {
    std::string program;                     // a path, or a name to look up on PATH
    bool search_path = false;                // posix_spawnp instead of posix_spawn
    std::span<const std::string> arguments;  // after the program name
    const char* working_folder = nullptr;    // nullptr: the current one
    int standard_input = -1;                 // -1: inherited
    int standard_output = -1;                // -1: inherited
    int standard_error = -1;                 // -1: inherited
};

// Starts the program with this process's environment and its standard
// handles (each replaced when asked); every other descriptor is
// closed in the child and signal dispositions are reset to their defaults.
// The error is an errno value.
[[nodiscard]] std::expected<pid_t, int> spawn(const SpawnRequest& request);

// Waits for the child, repeating interrupted waits. The exit status, or -1
// when the wait failed.
int wait_for(pid_t child);

}  // namespace talus::platform::posix
