#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "platform/net.hpp"
#include "server/src/wire/message.hpp"

namespace talus::testing {

// A server on loopback that plays a script on each of the first `connections`
// connections it accepts, in order, on one thread. The destructor stops
// accepting and waits for the script, so scripts must end on their own
// (every wait in them bounded).
class ScriptedServer {
public:
    using Script = std::function<void(platform::Connection&)>;

    explicit ScriptedServer(Script script, int connections = 1);
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    ~ScriptedServer();

    [[nodiscard]] std::string address() const;

private:
    platform::Listener listener_;
    std::thread thread_;
};

// Reads one frame and returns it when it is a FileRequest.
[[nodiscard]] std::optional<wire::FileRequest> read_file_request(platform::Connection& connection);

// Sends the 4-byte little-endian length of a reply.
void send_length(platform::Connection& connection, std::uint32_t length);

void send_bytes(platform::Connection& connection, std::span<const std::uint8_t> bytes);

// Waits until the client closes (or `limit` passes), discarding what it sends.
void wait_for_close(platform::Connection& connection, std::chrono::milliseconds limit);

}  // namespace talus::testing
