// Noise_NK_25519_ChaChaPoly_BLAKE2s, the handshake of the account channel:
//
//   NK:
//     <- s
//     ...
//     -> e, es
//     <- e, ee
//
// The first message carries the request and the second the response; the
// handshake never continues into a transport phase, so Split() is not needed.
// Names follow the Noise Protocol Framework (revision 34): MixHash, MixKey,
// EncryptAndHash, DecryptAndHash, HKDF.
#include "noise_nk.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/bytes.hpp"
#include "server/src/crypto/chacha20_poly1305.hpp"

namespace talus::noise {
namespace {

namespace aead = crypto::chacha20_poly1305;
using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view too_long_text = "handshake message too long";
constexpr std::string_view too_short_text = "handshake message too short";
constexpr std::string_view refused_text = "handshake message does not authenticate";
constexpr std::string_view small_order_text = "public key of small order";
constexpr std::string_view out_of_order_text = "handshake step out of order";

// HASH(data) over the concatenated parts.
void mix_hash(SymmetricState& state, Bytes data) {
    const crypto::Blake2sDigest next = crypto::blake2s({state.hash.bytes(), data});
    std::ranges::copy(next, state.hash.bytes().begin());
}

// HKDF(chaining_key, input_key_material, 2).
struct KeyPair {
    crypto::SecretBytes<hash_size> first;
    crypto::SecretBytes<hash_size> second;
};
KeyPair hkdf(Bytes chaining_key, Bytes input_key_material) {
    static constexpr std::array<std::uint8_t, 1> one{0x01};
    static constexpr std::array<std::uint8_t, 1> two{0x02};
    const auto temp_key = crypto::hmac_blake2s(chaining_key, {input_key_material});
    auto output1 = crypto::hmac_blake2s(temp_key.bytes(), {one});
    auto output2 = crypto::hmac_blake2s(temp_key.bytes(), {output1.bytes(), two});
    return {std::move(output1), std::move(output2)};
}

void mix_key(SymmetricState& state, Bytes input_key_material) {
    KeyPair keys = hkdf(state.chaining_key.bytes(), input_key_material);
    state.chaining_key = std::move(keys.first);
    state.key = std::move(keys.second);  // HASHLEN is 32: no truncation
    state.has_key = true;
    state.nonce = 0;
}

// ChaChaPoly's nonce: 32 bits of zeros, then n as 64 bits little-endian.
std::array<std::uint8_t, aead::nonce_size> nonce_bytes(std::uint64_t n) {
    std::array<std::uint8_t, aead::nonce_size> nonce{};
    for (std::size_t i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    return nonce;
}

// In NK a DH token comes before each payload, so k is always set here and the
// framework's "no key yet" branch of both functions never applies.
std::vector<std::uint8_t> encrypt_and_hash(SymmetricState& state, Bytes plaintext) {
    std::vector<std::uint8_t> ciphertext =
        aead::seal(state.key.bytes(), nonce_bytes(state.nonce++), state.hash.bytes(), plaintext);
    mix_hash(state, ciphertext);
    return ciphertext;
}

std::optional<std::vector<std::uint8_t>> decrypt_and_hash(SymmetricState& state, Bytes ciphertext) {
    std::optional<std::vector<std::uint8_t>> plaintext =
        aead::open(state.key.bytes(), nonce_bytes(state.nonce), state.hash.bytes(), ciphertext);
    if (!plaintext) {
        return std::nullopt;
    }
    ++state.nonce;
    mix_hash(state, ciphertext);
    return plaintext;
}

// InitializeSymmetric(protocol_name), MixHash(prologue), then the
// pre-message "<- s" that both sides know.
void initialize(SymmetricState& state, Bytes prologue, Bytes responder_static) {
    // The name is longer than HASHLEN, so h = HASH(name).
    const crypto::Blake2sDigest name_hash = crypto::blake2s({bytes_of(protocol_name)});
    std::ranges::copy(name_hash, state.hash.bytes().begin());
    std::ranges::copy(name_hash, state.chaining_key.bytes().begin());
    mix_hash(state, prologue);  // even when empty
    mix_hash(state, responder_static);
}

// DH(private, public) mixed into the key; false for a small-order peer key.
bool mix_dh(SymmetricState& state, const PrivateKey& private_key, std::span<const std::uint8_t, dh_size> public_key) {
    const std::optional<crypto::x25519::SharedSecret> shared =
        crypto::x25519::shared_secret(private_key.bytes(), public_key);
    if (!shared) {
        return false;
    }
    mix_key(state, shared->bytes());
    return true;
}

// Writes our fresh ephemeral key: token e of either message.
void write_ephemeral(SymmetricState& state, const PrivateKey& ephemeral, std::vector<std::uint8_t>& message) {
    const PublicKey ephemeral_public = crypto::x25519::public_key(ephemeral.bytes());
    message.insert(message.end(), ephemeral_public.begin(), ephemeral_public.end());
    mix_hash(state, ephemeral_public);
}

// Reads the peer's ephemeral key: token e as the receiver sees it.
void read_ephemeral(SymmetricState& state, Bytes message, PublicKey& peer_ephemeral) {
    std::copy_n(message.begin(), dh_size, peer_ephemeral.begin());
    mix_hash(state, peer_ephemeral);
}

// Both messages of NK have one shape: the sender's ephemeral key (token e),
// one DH with it (es in the first message, ee in the second), then the
// payload, encrypted under the key that DH gave.
std::expected<std::vector<std::uint8_t>, std::string> write_e_dh_payload(
    SymmetricState& state, const PrivateKey& ephemeral, std::span<const std::uint8_t, dh_size> peer_key,
    Bytes payload) {
    if (payload.size() > max_message_size - message_overhead) {
        return std::unexpected(std::string(too_long_text));
    }
    std::vector<std::uint8_t> message;
    message.reserve(payload.size() + message_overhead);
    /* e */
    write_ephemeral(state, ephemeral, message);
    /* es: DH(e, rs), or ee: DH(e, re) */
    if (!mix_dh(state, ephemeral, peer_key)) {
        return std::unexpected(std::string(small_order_text));
    }
    const std::vector<std::uint8_t> ciphertext = encrypt_and_hash(state, payload);
    message.insert(message.end(), ciphertext.begin(), ciphertext.end());
    return message;
}

// The receiving side of the same shape; `own_key` is s for es, e for ee.
std::expected<std::vector<std::uint8_t>, std::string> read_e_dh_payload(SymmetricState& state,
                                                                        const PrivateKey& own_key, Bytes message,
                                                                        PublicKey& peer_ephemeral) {
    if (message.size() > max_message_size) {
        return std::unexpected(std::string(too_long_text));
    }
    if (message.size() < message_overhead) {
        return std::unexpected(std::string(too_short_text));
    }
    /* e */
    read_ephemeral(state, message, peer_ephemeral);
    /* es: DH(s, re), or ee: DH(e, re) */
    if (!mix_dh(state, own_key, peer_ephemeral)) {
        return std::unexpected(std::string(small_order_text));
    }
    std::optional<std::vector<std::uint8_t>> payload = decrypt_and_hash(state, message.subspan(dh_size));
    if (!payload) {
        return std::unexpected(std::string(refused_text));
    }
    return *std::move(payload);
}

// Ends a handshake: no key or ephemeral may outlive it. The transcript hash
// stays readable for tests.
void finish(SymmetricState& state, PrivateKey& ephemeral) {
    crypto::wipe(state.chaining_key.bytes());
    crypto::wipe(state.key.bytes());
    state.has_key = false;
    crypto::wipe(ephemeral.bytes());
}

PrivateKey copy_of(std::span<const std::uint8_t, dh_size> key) {
    PrivateKey copy;
    std::ranges::copy(key, copy.bytes().begin());
    return copy;
}

}  // namespace

NkInitiator::NkInitiator(std::span<const std::uint8_t, dh_size> responder_static,
                         std::span<const std::uint8_t> prologue)
    : NkInitiator(responder_static, prologue, crypto::x25519::generate_private_key()) {}

NkInitiator::NkInitiator(std::span<const std::uint8_t, dh_size> responder_static,
                         std::span<const std::uint8_t> prologue, PrivateKey ephemeral)
    : ephemeral_(std::move(ephemeral)) {
    std::ranges::copy(responder_static, responder_static_.begin());
    initialize(state_, prologue, responder_static_);
}

std::expected<std::vector<std::uint8_t>, std::string> NkInitiator::write_message(
    std::span<const std::uint8_t> payload) {
    if (step_ != 0) {
        return std::unexpected(std::string(out_of_order_text));
    }
    step_ = 1;
    /* -> e, es */
    auto message = write_e_dh_payload(state_, ephemeral_, responder_static_, payload);
    if (!message) {
        finish(state_, ephemeral_);
    }
    return message;
}

std::expected<std::vector<std::uint8_t>, std::string> NkInitiator::read_message(std::span<const std::uint8_t> message) {
    // Without a key the first message failed, and the handshake with it.
    if (step_ != 1 || !state_.has_key) {
        return std::unexpected(std::string(out_of_order_text));
    }
    step_ = 2;
    /* <- e, ee */
    auto payload = read_e_dh_payload(state_, ephemeral_, message, responder_ephemeral_);
    finish(state_, ephemeral_);
    return payload;
}

StaticKey::StaticKey(std::span<const std::uint8_t, dh_size> private_key)
    : private_key(copy_of(private_key)), public_key(crypto::x25519::public_key(private_key)) {}

NkResponder::NkResponder(const StaticKey& static_key, std::span<const std::uint8_t> prologue)
    : NkResponder(static_key, prologue, crypto::x25519::generate_private_key()) {}

NkResponder::NkResponder(const StaticKey& static_key, std::span<const std::uint8_t> prologue, PrivateKey ephemeral)
    : static_(copy_of(static_key.private_key.bytes())), ephemeral_(std::move(ephemeral)) {
    initialize(state_, prologue, static_key.public_key);
}

std::expected<std::vector<std::uint8_t>, std::string> NkResponder::read_message(std::span<const std::uint8_t> message) {
    if (step_ != 0) {
        return std::unexpected(std::string(out_of_order_text));
    }
    step_ = 1;
    /* -> e, es */
    auto payload = read_e_dh_payload(state_, static_, message, initiator_ephemeral_);
    crypto::wipe(static_.bytes());  // the static key's part is done
    if (!payload) {
        finish(state_, ephemeral_);
    }
    return payload;
}

std::expected<std::vector<std::uint8_t>, std::string> NkResponder::write_message(
    std::span<const std::uint8_t> payload) {
    if (step_ != 1 || !state_.has_key) {
        return std::unexpected(std::string(out_of_order_text));
    }
    step_ = 2;
    /* <- e, ee */
    auto message = write_e_dh_payload(state_, ephemeral_, initiator_ephemeral_, payload);
    finish(state_, ephemeral_);
    return message;
}

}  // namespace talus::noise
