#include "account_service.hpp"
#include "platform/bytes.hpp"

#include "server/src/account/noise_nk.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/random.hpp"
#include "server/src/crypto/secret.hpp"
#include "server/src/crypto/x25519.hpp"
#include "platform/files.hpp"

#include <optional>
#include <string_view>

namespace talus::server {
namespace {

constexpr std::uint64_t longest_key_file = 128;

std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The request's payload holds a password or a ticket: wiped once read.
struct WipedPayload {
    std::vector<std::uint8_t> bytes;
    ~WipedPayload() { crypto::wipe(bytes); }
};

// An answer in the shape of the second handshake message, a fresh ephemeral
// key and then a tag over an empty payload, that no initiator can
// authenticate. A launcher that holds another key than this service then
// reports a failed key check rather than a silent service.
std::vector<std::uint8_t> refusal() {
    const crypto::x25519::PrivateKey ephemeral = crypto::x25519::generate_private_key();
    const crypto::x25519::PublicKey ephemeral_public = crypto::x25519::public_key(ephemeral.bytes());
    std::vector<std::uint8_t> message(ephemeral_public.begin(), ephemeral_public.end());
    message.resize(noise::message_overhead);
    crypto::random_bytes(std::span(message).subspan(noise::dh_size));
    return message;
}

}  // namespace

AccountService::Reply AccountService::respond(const wire::SealedBlob& message) {
    noise::NkResponder handshake(static_key_, {});
    auto payload = handshake.read_message(message.bytes);
    if (!payload) {
        return {wire::SealedBlob{refusal()}, "account request refused: " + payload.error(), "refusal"};
    }
    const WipedPayload request_bytes{std::move(*payload)};
    const std::optional<account::Request> request = account::parse_request(text_of(request_bytes.bytes));
    if (!request) {
        return {std::nullopt, "account request refused: not a Request", {}};
    }
    AccountBook::Answer answer = book_.answer(*request);
    const std::string response = account::response_to_json(answer.response);
    auto reply = handshake.write_message(bytes_of(response));
    if (!reply) {
        return {std::nullopt, "account " + answer.log + ", answer not written: " + reply.error(), {}};
    }
    return {wire::SealedBlob{std::move(*reply)}, "account " + answer.log, "answer"};
}

std::expected<crypto::x25519::PrivateKey, std::string> read_account_key_file(const std::filesystem::path& path) {
    auto bytes = platform::read_whole_file(path, longest_key_file);
    if (!bytes) {
        return std::unexpected("account key file " + path.string() + ": " + bytes.error());
    }
    std::string_view text = text_of(*bytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    crypto::x25519::PrivateKey key;
    const bool decoded = crypto::hex_decode_into(text, key.bytes());
    crypto::wipe(*bytes);
    if (!decoded) {
        return std::unexpected("account key file " + path.string() + " must hold 64 hexadecimal digits");
    }
    return key;
}

}  // namespace talus::server
