/*
 * Validates UTF-8 strictly and trims Unicode white space from both ends of a text. Both public
 * functions first decode the whole input into code points that remember their byte offsets. One
 * malformed sequence anywhere therefore rejects the text, and a trim cannot cut through a
 * character. The trimmed result is a view into the caller's bytes, which must outlive it.
 */
#include "unicode_text.hpp"

#include <cstdint>
#include <vector>

namespace talus {
namespace {

struct CodePoint {
    char32_t value;
    std::size_t begin;
    std::size_t end;
};

// Decodes one code point at `at`; nothing on a malformed sequence.
std::optional<CodePoint> decode_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // The caller keeps at below text.size(): the lead byte is read before any length check.
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;  // below this the form is overlong
    if (lead < 0x80) {
        return CodePoint{lead, at, at + 1};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
        return std::nullopt;
    }
    // A sequence cut off by the end of the text must be refused before the loop reads its bytes.
    if (at + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 80 89 goes 0x2, 0x80, 0x2009.
        value = value << 6 | (next & 0x3F);
    }
    // C0 80, for example, decodes to 0, below the 0x80 a two-byte form must reach.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return CodePoint{value, at, at + length};
}

std::optional<std::vector<CodePoint>> decode(std::string_view text) {
    std::vector<CodePoint> points;
    for (std::size_t at = 0; at < text.size();) {
        const auto point = decode_at(text, at);
        if (!point) {
            return std::nullopt;
        }
        points.push_back(*point);
        at = point->end;
    }
    return points;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return decode(text).has_value(); }

std::optional<std::string_view> trim_unicode_white_space(std::string_view text) {
    const auto points = decode(text);
    if (!points) {
        return std::nullopt;
    }
    std::size_t first = 0;
    std::size_t last = points->size();
    while (first < last && is_white_space((*points)[first].value)) {
        ++first;
    }
    while (last > first && is_white_space((*points)[last - 1].value)) {
        --last;
    }
    // In an empty or all-white text first has reached the end, and indexing with it below would
    // run past the points.
    if (first == last) {
        return text.substr(0, 0);
    }
    const std::size_t begin = (*points)[first].begin;
    return text.substr(begin, (*points)[last - 1].end - begin);
}

}  // namespace talus
