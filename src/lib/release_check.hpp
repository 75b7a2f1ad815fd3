#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "release.hpp"
#include "release_key.hpp"
#include "server_connection.hpp"

namespace talus {

struct ReleaseCheck {
    std::expected<FetchedRelease, std::string> outcome;
    bool reached = false;  // the TCP connection to the server was made
};

// Learns the server's current build: connect, fetch and verify "@latest",
// close. Blocking; for a background task.
[[nodiscard]] ReleaseCheck check_release(std::string_view server_address, const ReleaseKey& key = release_key(),
                                         const Timeouts& timeouts = {});

}  // namespace talus
