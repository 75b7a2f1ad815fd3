#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/byte_stream.hpp"
#include "release.hpp"
#include "release_key.hpp"

namespace talus {

// Every fault of a description, forged or damaged, is this one text.
inline constexpr std::string_view damaged_description_text = "описание сборки повреждено или подделано";

// Verifies and parses a signed description: a JSON text, a line feed, and the
// 128-hex-character Ed25519 signature of exactly the bytes before that last
// line feed. The signature is checked before any JSON is read.
[[nodiscard]] std::expected<Release, std::string> parse_release(std::span<const std::uint8_t> description,
                                                                const ReleaseKey& key);

// Fetches "@latest" on the stream and parses it; the messages of either step pass unchanged.
[[nodiscard]] std::expected<FetchedRelease, std::string> fetch_release(platform::ByteStream& stream,
                                                                       const ReleaseKey& key);

}  // namespace talus
