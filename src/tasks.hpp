#pragma once

#include <functional>

namespace talus::launcher {

// Starts a task's body. A task reports only through its copy of the
// EventProxy; the code that starts one returns at once. The record holds
// the starter, so that tests can see every start without running any.
using TaskStarter = std::function<void(std::function<void()> body)>;

// The launcher's starter: body on a detached thread of its own, never
// joined, so the launcher may end with it still running. A thread that
// cannot be created ends the process.
void start_detached_task(std::function<void()> body);

}  // namespace talus::launcher
