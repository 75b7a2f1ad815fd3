#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace talus::crypto::chacha20_poly1305 {

// The ChaCha20-Poly1305 AEAD of RFC 8439 over libgcrypt.
inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;  // appended to the ciphertext

// The ciphertext followed by its tag.
[[nodiscard]] std::vector<std::uint8_t> seal(std::span<const std::uint8_t, key_size> key,
                                             std::span<const std::uint8_t, nonce_size> nonce,
                                             std::span<const std::uint8_t> associated_data,
                                             std::span<const std::uint8_t> plaintext);

// The plaintext, or nothing when the sealed bytes are shorter than a tag or
// the tag does not authenticate them with this key, nonce and data.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t, key_size> key,
                                                            std::span<const std::uint8_t, nonce_size> nonce,
                                                            std::span<const std::uint8_t> associated_data,
                                                            std::span<const std::uint8_t> sealed);

}  // namespace talus::crypto::chacha20_poly1305
