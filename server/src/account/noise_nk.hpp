#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/src/crypto/blake2s.hpp"
#include "server/src/crypto/secret.hpp"
#include "server/src/crypto/x25519.hpp"

namespace talus::noise {

// The account channel's handshake, and nothing else of the framework: one
// pattern, one set of primitives, no transport phase.
inline constexpr std::string_view protocol_name = "Noise_NK_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::size_t dh_size = crypto::x25519::key_size;  // DHLEN: an ephemeral key on the wire
inline constexpr std::size_t hash_size = crypto::blake2s_size;    // HASHLEN
inline constexpr std::size_t tag_size = 16;                       // after every encrypted payload
inline constexpr std::size_t max_message_size = 65535;            // the framework's limit on one message
inline constexpr std::size_t message_overhead =
    dh_size + tag_size;  // what each of our two messages adds to its payload

using PublicKey = crypto::x25519::PublicKey;
using PrivateKey = crypto::x25519::PrivateKey;

// The framework's SymmetricState with its CipherState folded in. Every field
// but the transcript hash is secret, and all of them are wiped with it.
struct SymmetricState {
    crypto::SecretBytes<hash_size> chaining_key;  // ck
    crypto::SecretBytes<hash_size> hash;          // h
    crypto::SecretBytes<32> key;                  // k
    bool has_key = false;                         // k is not "empty"; set by each DH token
    std::uint64_t nonce = 0;                      // n
};

// The launcher's side: knows the responder's static key in advance.
class NkInitiator {
public:
    // The ephemeral key comes from the strong random generator; tests that
    // replay fixed vectors pass theirs.
    NkInitiator(std::span<const std::uint8_t, dh_size> responder_static, std::span<const std::uint8_t> prologue);
    NkInitiator(std::span<const std::uint8_t, dh_size> responder_static, std::span<const std::uint8_t> prologue,
                PrivateKey ephemeral);

    // -> e, es: the first message, carrying the payload encrypted.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> write_message(
        std::span<const std::uint8_t> payload);
    // <- e, ee: the responder's answer; its payload, once authenticated.
    // Ends the handshake and wipes its secrets either way.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_message(
        std::span<const std::uint8_t> message);

    [[nodiscard]] std::span<const std::uint8_t, hash_size> handshake_hash() const { return state_.hash.bytes(); }

private:
    SymmetricState state_;
    PublicKey responder_static_;       // rs
    PrivateKey ephemeral_;             // e
    PublicKey responder_ephemeral_{};  // re
    int step_ = 0;
};

// The responder's static key pair. The public half is derived once here: a
// service answers every handshake with the same key, and each derivation is
// a scalar multiplication.
struct StaticKey {
    explicit StaticKey(std::span<const std::uint8_t, dh_size> private_key);
    PrivateKey private_key;
    PublicKey public_key;
};

// The service's side: holds the static private key.
class NkResponder {
public:
    NkResponder(const StaticKey& static_key, std::span<const std::uint8_t> prologue);
    NkResponder(const StaticKey& static_key, std::span<const std::uint8_t> prologue, PrivateKey ephemeral);

    // -> e, es: the initiator's first message; its payload, once authenticated.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_message(
        std::span<const std::uint8_t> message);
    // <- e, ee: the answer carrying the payload. Ends the handshake and
    // wipes its secrets.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> write_message(
        std::span<const std::uint8_t> payload);

    [[nodiscard]] std::span<const std::uint8_t, hash_size> handshake_hash() const { return state_.hash.bytes(); }

private:
    SymmetricState state_;
    PrivateKey static_;                // s
    PrivateKey ephemeral_;             // e
    PublicKey initiator_ephemeral_{};  // re
    int step_ = 0;
};

}  // namespace talus::noise
