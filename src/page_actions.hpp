#pragma once

#include <string_view>

#include "state.hpp"

namespace talus::launcher {

// What "verify" says at once: that it runs, or that there is nothing to verify.
inline constexpr std::string_view verifying_text = "Проверяю";
inline constexpr std::string_view nothing_to_verify_text = "Проверять пока нечего.";

// Dispatches one text posted by the page: an action word (matched exactly:
// case-sensitive, no white space around it) or an account request object.
// Anything else is dropped silently. The caller publishes afterwards.
// Main thread only.
void handle_page_message(LauncherState& state, std::string_view text);

}  // namespace talus::launcher
