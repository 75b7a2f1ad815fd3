#include "text.hpp"

#include <optional>

namespace talus::wire {
namespace {

struct CodePoint {
    char32_t value;
    std::size_t length;  // bytes
};

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// The well-formed character at the front of `bytes`, or nothing.
std::optional<CodePoint> front_code_point(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes.front());
    if (lead < 0x80U) {
        return CodePoint{lead, 1};
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;  // below this the form is overlong
    if ((lead & 0xE0U) == 0xC0U) {
        length = 2, value = lead & 0x1FU, smallest = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3, value = lead & 0x0FU, smallest = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4, value = lead & 0x07U, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if (!is_continuation(next)) {
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3FU);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return CodePoint{value, length};
}

constexpr bool is_removed(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E);
}

// Unicode White_Space (PropList.txt): U+0009–U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto code_point = front_code_point(bytes);
        if (!code_point) {
            return false;
        }
        bytes.remove_prefix(code_point->length);
    }
    return true;
}

std::string clean_text(std::string_view utf8, std::size_t max_characters) {
    std::string kept;
    kept.reserve(utf8.size());
    // Byte range of kept text between the first and the last non-white character.
    std::size_t trimmed_begin = std::string::npos;
    std::size_t trimmed_end = 0;
    std::size_t characters = 0;
    while (!utf8.empty() && characters < max_characters) {
        const auto code_point = front_code_point(utf8);
        if (!code_point) {
            utf8.remove_prefix(1);
            continue;
        }
        const std::string_view bytes = utf8.substr(0, code_point->length);
        utf8.remove_prefix(code_point->length);
        if (is_removed(code_point->value)) {
            continue;
        }
        if (!is_white_space(code_point->value)) {
            if (trimmed_begin == std::string::npos) {
                trimmed_begin = kept.size();
            }
            trimmed_end = kept.size() + bytes.size();
        }
        kept.append(bytes);
        ++characters;
    }
    if (trimmed_begin == std::string::npos) {
        return {};
    }
    kept.erase(trimmed_end);
    kept.erase(0, trimmed_begin);
    return kept;
}

std::string_view cut_text(std::string_view utf8, std::size_t max_bytes) {
    if (utf8.size() <= max_bytes) {
        return utf8;
    }
    std::size_t end = max_bytes;
    // A character starts at any byte that is not a continuation byte.
    while (end > 0 && is_continuation(static_cast<unsigned char>(utf8[end]))) {
        --end;
    }
    return utf8.substr(0, end);
}

}  // namespace talus::wire
