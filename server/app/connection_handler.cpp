#include "connection_handler.hpp"

#include <variant>

#include "platform/byte_stream.hpp"

namespace talus::server {
namespace {

// How a failed receive reads in the log.
std::string receive_failure(const std::string& error) {
    if (error == platform::unexpected_end_text) {
        return "closed by the client";
    }
    return "closed: " + error;
}

}  // namespace

std::string serve_connection(platform::Connection connection, const Services& services) {
    std::string log = connection.peer_text();
    // The idle limit is the receive time-out; the same bound on sends keeps a
    // client that stops reading from holding its thread for ever.
    if (!connection.set_receive_timeout(idle_timeout) || !connection.set_send_timeout(idle_timeout)) {
        return log + " closed: time-outs could not be set";
    }
    for (;;) {
        const auto message = wire::receive_message(connection);
        if (!message) {
            return log + " " + receive_failure(message.error());
        }
        Handled handled;
        if (const auto* request = std::get_if<wire::FileRequest>(&*message)) {
            handled = services.builds.handle(connection, *request);
        } else if (const auto* blob = std::get_if<wire::SealedBlob>(&*message)) {
            handled = services.accounts != nullptr ? services.accounts->handle(connection, *blob)
                                                   : Handled{false, "SealedBlob, but no account service here"};
        } else {
            handled = {false, "unexpected message type " + std::to_string(wire::type_of(*message))};
        }
        log += " " + handled.log + ";";
        if (!handled.keep_open) {
            return log + " closed";
        }
    }
}

}  // namespace talus::server
