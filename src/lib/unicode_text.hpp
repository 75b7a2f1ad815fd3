#pragma once

#include <optional>
#include <string_view>

namespace talus {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text without leading and trailing Unicode white space (the White_Space
// property: ASCII space, tab, line breaks and carriage return, NEL, no-break
// space, the typographic spaces and the ideographic space). Nothing when the
// text is not well-formed UTF-8.
[[nodiscard]] std::optional<std::string_view> trim_unicode_white_space(std::string_view text);

}  // namespace talus
