#pragma once

#include <string>

#include "state.hpp"

namespace talus::launcher {

// The record as the page reads it: compact JSON, the members of every object
// in byte order of their keys.
[[nodiscard]] std::string state_json(const LauncherState& state);

// Hands the whole record to the page. Called after every handled event,
// whether or not anything changed, and nowhere else. The page may not have
// defined launcher yet: the guard makes the call harmless then, and the next
// event brings a complete state again. Main thread only.
void publish_state(LauncherState& state);

}  // namespace talus::launcher
