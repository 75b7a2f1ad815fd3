/*
 * Trims the text and decodes it into a fixed-size key, returning nothing on failure so that no
 * partly filled key escapes.
 */
#include "account_key.hpp"

#include "platform/utf8.hpp"
#include "server/src/crypto/hex.hpp"

namespace talus::account {

std::optional<noise::PublicKey> parse_account_key(std::string_view text) {
    const std::string_view digits = platform::trim_unicode_whitespace(text);
    noise::PublicKey key{};
    if (!crypto::hex_decode_into(digits, key)) {
        return std::nullopt;
    }
    return key;
}

}  // namespace talus::account
