#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace talus::launcher {

// The one kind of news the main loop receives. Tasks build these from copies
// of their results; nothing else crosses threads.

// One text posted by the page through window.ipc.postMessage.
struct Page {
    std::string text;
};

// The installed file's digest matched its release (or not).
struct Verified {
    bool ok = false;
};

// Bytes of the game file received so far and the average speed in bytes/s.
struct Progress {
    std::uint64_t done = 0;
    double speed = 0.0;
};

// The game started from the launcher has ended.
struct GameExited {};

using LauncherEvent = std::variant<Page, Verified, Progress, GameExited>;

}  // namespace talus::launcher
