#pragma once

#include <cstddef>

#include "connection_handler.hpp"
#include "platform/net.hpp"

namespace talus::server {

inline constexpr std::size_t default_max_connections = 256;

// Accepts connections for ever, each served on a thread of its own; beyond
// max_connections at once a connection is closed at once and the others go
// on. Writes one line per connection on standard error. Returns only when
// accepting fails.
void run_server(platform::Listener& listener, const Services& services, std::size_t max_connections);

}  // namespace talus::server
