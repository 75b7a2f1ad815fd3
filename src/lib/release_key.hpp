#pragma once

#include <optional>
#include <string_view>

#include "server/src/crypto/ed25519.hpp"

namespace talus {

// The public half of the key that signs release descriptions.
using ReleaseKey = crypto::ed25519::PublicKey;

// The fatal text of a build whose release key is unusable.
inline constexpr std::string_view bad_release_key_text = "ключ";

// 64 hexadecimal characters that decode to a valid Ed25519 point; nothing otherwise.
[[nodiscard]] std::optional<ReleaseKey> decode_release_key(std::string_view text);

// Decodes a configured key; one that does not decode, or is not a point of
// the curve, is a fault of the build: the process ends with "ключ" on
// standard error.
[[nodiscard]] ReleaseKey require_release_key(std::string_view text);

// The build's release key (talus::settings::release_key) through
// require_release_key, decoded afresh on every call. Program entry points
// call it before anything else reads a release.
[[nodiscard]] ReleaseKey release_key();

}  // namespace talus
