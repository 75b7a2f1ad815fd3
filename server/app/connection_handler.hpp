#pragma once

#include <chrono>
#include <string>

#include "message_handler.hpp"
#include "platform/net.hpp"
#include "server/src/wire/message.hpp"

namespace talus::server {

// The services one port offers, chosen by the type of each frame.
struct Services {
    MessageHandler<wire::FileRequest>& builds;
    // The account service; until it is there, a SealedBlob closes the connection.
    MessageHandler<wire::SealedBlob>* accounts = nullptr;
};

// An idle connection is closed after this long without a frame.
inline constexpr auto idle_timeout = std::chrono::seconds(60);

// Serves the frames of one connection in sequence until the client closes,
// a service closes, a frame is refused or the connection idles. Returns the
// connection's log line (peer, requests, how it ended); never a secret.
[[nodiscard]] std::string serve_connection(platform::Connection connection, const Services& services);

}  // namespace talus::server
