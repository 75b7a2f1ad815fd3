/*
 * Loads an Ed25519 seed from a hex text file and, given such a seed, builds the signed text from
 * JSON bytes.
 */
#include "release_signing.hpp"

#include "platform/files.hpp"
#include "server/src/crypto/hex.hpp"

namespace talus::tools {
namespace {
constexpr std::uint64_t longest_seed_file = 80;
}  // namespace

std::expected<crypto::ed25519::Seed, std::string> read_seed_file(const std::filesystem::path& path) {
    auto bytes = platform::read_whole_file(path, longest_seed_file);
    if (!bytes) {
        return std::unexpected(path.string() + ": " + bytes.error());
    }
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The line feed is optional and only one is dropped, so 64 or 65 bytes can pass.
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    crypto::ed25519::Seed seed;
    const bool decoded = crypto::hex_decode_into(text, seed.bytes());
    // Wiped before the result is tested, so a failed decode clears the key text too; text views
    // these bytes and must not be read afterwards.
    crypto::wipe(*bytes);
    if (!decoded) {
        return std::unexpected(path.string() + " must hold 64 hexadecimal characters and a line feed");
    }
    return seed;
}

std::string signed_description(std::span<const std::uint8_t> json, const crypto::ed25519::Seed& seed) {
    std::string description(json.begin(), json.end());
    description.push_back('\n');
    // 200 JSON bytes give 200 + 1 + 128 = 329.
    description += crypto::hex_encode(crypto::ed25519::sign(seed.bytes(), json));
    return description;
}

}  // namespace talus::tools
