#include "scripted_server.hpp"

#include <array>
#include <chrono>

#include "server/src/items/items.hpp"

namespace talus::testing {

ScriptedServer::ScriptedServer(Script script, int connections)
    : listener_(platform::Listener::bind("127.0.0.1:0").value()) {
    thread_ = std::thread([this, script = std::move(script), connections] {
        for (int i = 0; i < connections; ++i) {
            auto connection = listener_.accept();
            if (!connection) {
                return;  // shut down by the destructor
            }
            script(*connection);
        }
    });
}

ScriptedServer::~ScriptedServer() {
    listener_.shutdown();
    thread_.join();
}

std::string ScriptedServer::address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }

std::optional<wire::FileRequest> read_file_request(platform::Connection& connection) {
    // Bounded: a client that never sends leaves the script after this long.
    if (!connection.set_receive_timeout(std::chrono::seconds(10))) {
        return std::nullopt;
    }
    auto message = wire::receive_message(connection);
    if (!message) {
        return std::nullopt;
    }
    if (auto* request = std::get_if<wire::FileRequest>(&*message)) {
        return std::move(*request);
    }
    return std::nullopt;
}

void send_length(platform::Connection& connection, std::uint32_t length) {
    send_bytes(connection, items::encode_length(length));
}

void send_bytes(platform::Connection& connection, std::span<const std::uint8_t> bytes) {
    (void)connection.write_all(bytes);
}

void wait_for_close(platform::Connection& connection, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<std::uint8_t, 256> sink{};
    (void)connection.set_receive_timeout(limit);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto got = connection.read_some(sink);
        if (!got || *got == 0) {
            return;
        }
    }
}

}  // namespace talus::testing
