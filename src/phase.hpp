#pragma once

#include <string_view>

#include "state.hpp"

namespace talus::launcher {

// The game's state word, derived from the record whenever it is needed, by
// one rule for the page and for the main button.
enum class Phase { checking, install, update, repair, ready, offline, downloading, running };

[[nodiscard]] Phase derive_phase(const LauncherState& state);

// The word the page reads: "checking", "install", ...
[[nodiscard]] std::string_view phase_word(Phase phase);

}  // namespace talus::launcher
