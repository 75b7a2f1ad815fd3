#pragma once

#include <functional>

namespace talus::launcher {

// Starts body on a detached thread of its own. A task reports only through
// its copy of the EventProxy and is never joined: the launcher may end with
// it still running. A thread that cannot be created ends the process.
void start_task(std::function<void()> body);

}  // namespace talus::launcher
