#pragma once

#include <string>
#include <string_view>

namespace talus::wire {

// The game server's port, added only to an address text with no colon at all;
// an address with a colon anywhere (an IPv6 one included) is used unchanged.
// Release and account connections share this rule.
inline constexpr std::string_view default_port = "27015";

[[nodiscard]] inline std::string with_default_port(std::string_view address) {
    std::string full(address);
    if (full.find(':') == std::string::npos) {
        full.append(":").append(default_port);
    }
    return full;
}

}  // namespace talus::wire
