/*
 * Turns hexadecimal text into a checked public key, and ends the process when the build's own key
 * does not decode.
 */
#include "release_key.hpp"

#include <cstdio>
#include <cstdlib>

#include "server/src/crypto/hex.hpp"
#include "talus/build_settings.hpp"

namespace talus {

std::optional<ReleaseKey> decode_release_key(std::string_view text) {
    ReleaseKey key{};
    if (!crypto::hex_decode_into(text, key) || !crypto::ed25519::is_valid_public_key(key)) {
        return std::nullopt;
    }
    return key;
}

ReleaseKey require_release_key(std::string_view text) {
    const auto key = decode_release_key(text);
    if (!key) {
        // A string_view need not end in NUL, so the length is passed along with the pointer.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(bad_release_key_text.size()), bad_release_key_text.data());
        std::exit(EXIT_FAILURE);
    }
    return *key;
}

ReleaseKey release_key() { return require_release_key(settings::release_key); }

}  // namespace talus
