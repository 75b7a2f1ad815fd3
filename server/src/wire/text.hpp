#pragma once

// The rules for Text fields beyond UTF-8 validity (platform/utf8.hpp): the
// reader's cleaning and the writer's cut.

#include <cstddef>
#include <string>
#include <string_view>

namespace talus::wire {

// What the reader makes of every Text, after checking that it is valid UTF-8:
// 1. removes U+0000–U+001F, U+007F–U+009F, U+200B–U+200F and U+202A–U+202E
//    (control characters, zero-width characters, bidirectional embeddings and
//    overrides), so that a peer cannot hide or reorder what a player sees;
// 2. keeps the first max_characters of the remaining characters;
// 3. trims Unicode White_Space at both ends (U+0009–U+000D, U+0020, U+0085,
//    U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000),
//    so the result may be shorter than max_characters.
// Should ill-formed bytes reach this function anyway, each ill-formed
// sequence is dropped like a control character.
[[nodiscard]] std::string clean_text(std::string_view utf8, std::size_t max_characters);

// The writer's cut: the longest prefix of at most max_bytes bytes that ends on
// a character boundary, so that no character is split.
[[nodiscard]] std::string_view cut_text(std::string_view utf8, std::size_t max_bytes);

}  // namespace talus::wire
