/*
 * Folds each byte into a 64-bit hash, xor before multiply, and writes it as fixed-width hex.
 */
#include "text_key.hpp"

#include <cstdint>

namespace talus::platform {

std::string text_key(std::string_view text) {
    constexpr std::uint64_t offset_basis = 14'695'981'039'346'656'037ULL;
    constexpr std::uint64_t prime = 1'099'511'628'211ULL;
    std::uint64_t hash = offset_basis;
    for (const char byte : text) {
        // Without the cast, bytes from 0x80 up would sign-extend where char is signed.
        hash = (hash ^ static_cast<unsigned char>(byte)) * prime;
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string key(16, '0');
    for (int index = 15; index >= 0; --index, hash >>= 4) {
        key[static_cast<std::size_t>(index)] = digits[hash & 0xf];
    }
    return key;
}

}  // namespace talus::platform
