#pragma once

#include <string>

#include "platform/net.hpp"

namespace talus::server {

// What a service decided after one message: serve the next frame of the
// connection, or close it. `log` is this message's part of the connection's
// log line, and never holds a secret.
struct Handled {
    bool keep_open = false;
    std::string log;
};

// A service that answers one kind of message on a connection. Each
// connection calls it from its own thread, so it must be safe to call from
// several threads at once.
template <typename Message>
class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    [[nodiscard]] virtual Handled handle(platform::Connection& connection, const Message& message) = 0;
};

}  // namespace talus::server
