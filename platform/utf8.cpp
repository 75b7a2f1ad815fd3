/*
 * Decodes, checks, repairs and trims UTF-8, all on top of one strict decoder. The decoder consumes
 * at least one byte even for bad input, which is what lets the loops that drop its length from the
 * front come to an end. It reads byte 0 unconditionally, so callers check for empty text first.
 */
#include "utf8.hpp"

#include <cstdint>

namespace talus::platform {

Utf8Sequence next_utf8_sequence(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return {1, true, lead};
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    char32_t value = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        // A smaller second byte would encode a value below U+10000, which fits in three bytes.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            return {i, false, 0};
        }
        const std::uint8_t next = byte(i);
        const std::uint8_t min = i == 1 ? low : 0x80;
        const std::uint8_t max = i == 1 ? high : 0xBF;
        if (next < min || next > max) {
            // The offending byte is not counted: E2 41 gives length 1, and 41 is then decoded on
            // its own.
            return {i, false, 0};
        }
        // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    return {length, true, value};
}

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Utf8Sequence sequence = next_utf8_sequence(bytes);
        if (!sequence.valid) {
            return false;
        }
        bytes.remove_prefix(sequence.length);
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Sequence sequence = next_utf8_sequence(bytes);
        if (sequence.valid) {
            text.append(bytes.substr(0, sequence.length));
        } else {
            // U+FFFD takes three bytes, so the result can outgrow the reserved size.
            text.append("\xEF\xBF\xBD");
        }
        bytes.remove_prefix(sequence.length);
    }
    return text;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    // From the front: decode forward.
    while (!text.empty()) {
        const Utf8Sequence sequence = next_utf8_sequence(text);
        if (!sequence.valid || !is_white_space(sequence.code_point)) {
            break;
        }
        text.remove_prefix(sequence.length);
    }
    // From the back: find the start of the last character, at most 4 bytes back.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const Utf8Sequence sequence = next_utf8_sequence(text.substr(start));
        // The length check catches stray continuation bytes: for 20 80 the scan backs up to the
        // space, which decodes to one byte of the two, so trimming stops.
        if (!sequence.valid || sequence.length != text.size() - start || !is_white_space(sequence.code_point)) {
            break;
        }
        text.remove_suffix(sequence.length);
    }
    return text;
}

}  // namespace talus::platform
