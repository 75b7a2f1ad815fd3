#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talus::platform {

// The character at the start of non-empty bytes: a well-formed sequence with
// its code point, or the maximal ill-formed prefix (at least one byte).
struct Utf8Sequence {
    std::size_t length;
    bool valid;
    char32_t code_point;
};
[[nodiscard]] Utf8Sequence next_utf8_sequence(std::string_view bytes);

// UTF-8 as the launcher's texts need it: the strict form (no overlong forms,
// no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed part replaced by U+FFFD, one per maximal
// ill-formed subsequence (the Unicode standard's recommended practice).
[[nodiscard]] std::string replace_invalid_utf8(std::string_view bytes);

// Removes characters with the Unicode White_Space property from both ends of
// valid UTF-8 text.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace talus::platform
