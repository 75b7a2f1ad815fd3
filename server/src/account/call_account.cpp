#include "call_account.hpp"

#include <optional>
#include <span>

#include "platform/net.hpp"
#include "server/src/account/account_key.hpp"
#include "server/src/account/noise_nk.hpp"
#include "server/src/crypto/secret.hpp"
#include "server/src/wire/constants.hpp"
#include "server/src/wire/message.hpp"
#include "server/src/wire/server_address.hpp"

namespace talus::account {
namespace {

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<Response, std::string> call_account(std::string_view server_address, std::string_view account_key_text,
                                                  const Request& request) {
    const std::optional<noise::PublicKey> account_key = parse_account_key(account_key_text);
    if (!account_key) {
        return failure(key_not_set_text);  // before any network activity
    }

    // Resolves, tries the first address only, and connects within the time-out.
    auto connection = platform::Connection::open(wire::with_default_port(server_address), connect_timeout);
    if (!connection) {
        return failure(connection.error().failure == platform::ConnectFailure::no_address ? server_not_found_text
                                                                                          : server_not_answering_text);
    }
    // From here every return closes the connection with its destructor.
    if (!connection->set_receive_timeout(receive_timeout) || !connection->set_send_timeout(send_timeout)) {
        return failure(server_not_answering_text);
    }

    noise::NkInitiator handshake(*account_key, {});  // the launcher's prologue is empty
    // The request's JSON holds a password or a ticket: wiped once encrypted.
    const crypto::SecretText request_json(request_to_json(request));
    auto first = handshake.write_message(request_json.bytes());
    // The wire writer would cut a longer message to fit a SealedBlob, and a
    // cut message can never authenticate: refuse it here instead.
    if (!first || first->size() > wire::max_sealed_payload) {
        return failure(unreadable_answer_text);
    }
    if (!wire::send_message(*connection, wire::SealedBlob{std::move(*first)})) {
        return failure(server_not_answering_text);
    }

    // A time-out, a closed connection, a bad frame and a frame of another
    // type all mean the service did not answer.
    const auto answer = wire::receive_message(*connection);
    if (!answer || !std::holds_alternative<wire::SealedBlob>(*answer)) {
        return failure(server_not_answering_text);
    }
    auto payload = handshake.read_message(std::get<wire::SealedBlob>(*answer).bytes);
    if (!payload) {
        return failure(key_check_failed_text);
    }
    auto response = parse_response(text_of(*payload));
    crypto::wipe(*payload);  // it may hold a ticket; the Response has its own copy
    if (!response) {
        return failure(unreadable_answer_text);
    }
    return *std::move(response);
}

}  // namespace talus::account
