#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "secret.hpp"

namespace talus::crypto::ed25519 {

// Ed25519 (RFC 8032) over libgcrypt. Sizes of the key and signature forms:
inline constexpr std::size_t seed_size = 32;        // the private key as RFC 8032 gives it
inline constexpr std::size_t public_key_size = 32;  // the compressed point
inline constexpr std::size_t signature_size = 64;   // R || S

using Seed = SecretBytes<seed_size>;
using PublicKey = std::array<std::uint8_t, public_key_size>;
using Signature = std::array<std::uint8_t, signature_size>;

// True only for a valid signature of exactly these message bytes by this key.
// A public key that is not a point of the curve never verifies.
[[nodiscard]] bool verify(std::span<const std::uint8_t, public_key_size> public_key,
                          std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t, signature_size> signature);

// The deterministic signature of the message.
[[nodiscard]] Signature sign(std::span<const std::uint8_t, seed_size> seed, std::span<const std::uint8_t> message);

[[nodiscard]] PublicKey public_key_from_seed(std::span<const std::uint8_t, seed_size> seed);

// True when the 32 bytes decode to a point of the curve, which is what a
// configured public key must be before anything is verified with it.
[[nodiscard]] bool is_valid_public_key(std::span<const std::uint8_t, public_key_size> public_key);

// A fresh seed from the strong random generator.
[[nodiscard]] Seed generate_seed();

}  // namespace talus::crypto::ed25519
