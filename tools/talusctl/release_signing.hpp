#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "server/src/crypto/ed25519.hpp"

namespace talus::tools {

// A private seed file: 64 hexadecimal characters and a line feed.
[[nodiscard]] std::expected<crypto::ed25519::Seed, std::string> read_seed_file(const std::filesystem::path& path);

// The description exactly as the server serves it: the JSON bytes, one line
// feed, and the lowercase hex Ed25519 signature of exactly those bytes, with
// no line feed after it.
[[nodiscard]] std::string signed_description(std::span<const std::uint8_t> json, const crypto::ed25519::Seed& seed);

}  // namespace talus::tools
