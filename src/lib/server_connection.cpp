/*
 * Carries the client side of fetching an item: connect, send a request, read the announced length,
 * then read that many bytes. request_file does the exchange up to the length, and
 * fetch_release_bytes builds on it for the description. Failures are replaced by fixed player
 * texts, so the system's own cause does not travel further.
 */
#include "server_connection.hpp"

#include <array>

#include "server/src/items/items.hpp"
#include "server/src/wire/message.hpp"
#include "server/src/wire/server_address.hpp"
#include "talus/build_settings.hpp"

namespace talus {

std::expected<platform::Connection, std::string> connect_server(std::string_view address, const Timeouts& timeouts) {
    auto connection = platform::Connection::open(wire::with_default_port(address), timeouts.connect);
    if (!connection) {
        // Only this failure gets a text of its own; every other failure to open reads as an
        // unreachable server.
        if (connection.error().failure == platform::ConnectFailure::no_address) {
            return std::unexpected(std::string(server_not_found_text));
        }
        return std::unexpected(std::string(server_unreachable_text));
    }
    // The connection closes on return when either cannot be set.
    if (!connection->set_receive_timeout(timeouts.receive) || !connection->set_send_timeout(timeouts.send)) {
        return std::unexpected(std::string(server_unreachable_text));
    }
    return std::move(*connection);
}

std::expected<std::uint64_t, std::string> request_file(platform::ByteStream& stream, std::string_view name) {
    const wire::Message request = wire::FileRequest{std::string(name), settings::access_token};
    if (!wire::send_message(stream, request)) {
        return std::unexpected(std::string(no_build_text));
    }
    // A server without the item closes without a reply; a lost connection
    // looks the same here.
    std::array<std::uint8_t, items::length_size> length{};
    if (!stream.read_exact(length)) {
        return std::unexpected(std::string(no_build_text));
    }
    // No limit is applied here; fetch_release_bytes compares the length with its own maximum.
    return items::decode_length(length);
}

std::expected<std::vector<std::uint8_t>, std::string> fetch_release_bytes(platform::ByteStream& stream) {
    const auto length = request_file(stream, items::latest);
    if (!length) {
        return std::unexpected(length.error());
    }
    // Checked before the vector is sized, so an announced length cannot cause an allocation above
    // the maximum.
    if (*length > items::max_description_size) {
        return std::unexpected(std::string(description_too_large_text));
    }
    std::vector<std::uint8_t> description(static_cast<std::size_t>(*length));
    // A partly read description is dropped, never returned short.
    if (!stream.read_exact(description)) {
        return std::unexpected(std::string(connection_lost_text));
    }
    return description;
}

}  // namespace talus
