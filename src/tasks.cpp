#include "tasks.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace talus::launcher {

void start_detached_task(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& failure) {
        // Without its thread a task's flag would never clear; nothing sound
        // can follow, so the launcher ends with the system's reason.
        std::fprintf(stderr, "%s\n", failure.what());
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}  // namespace talus::launcher
