#pragma once

#include <span>
#include <string_view>

namespace talus::tools {

// Every command takes the words after its own name and returns the exit status.
using Arguments = std::span<const std::string_view>;

// Exit status for wrong arguments, after a usage text on standard error.
inline constexpr int usage_status = 2;

// The commands, one file each.
int run_wire_check(Arguments arguments);  // wire_check.cpp

}  // namespace talus::tools
