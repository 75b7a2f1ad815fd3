#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "secret.hpp"

namespace talus::crypto {

// BLAKE2s-256 (RFC 7693) and HMAC over it (RFC 2104, 64-byte blocks), over
// libgcrypt.
inline constexpr std::size_t blake2s_size = 32;  // bytes of a digest and of an HMAC
using Blake2sDigest = std::array<std::uint8_t, blake2s_size>;

// The digest of the parts joined, in order.
[[nodiscard]] Blake2sDigest blake2s(std::initializer_list<std::span<const std::uint8_t>> parts);

// HMAC-BLAKE2s of the parts joined; a secret, since it derives keys.
[[nodiscard]] SecretBytes<blake2s_size> hmac_blake2s(std::span<const std::uint8_t> key,
                                                     std::initializer_list<std::span<const std::uint8_t>> parts);

}  // namespace talus::crypto
