#pragma once

// The rules for Text fields: the reader's validation and cleaning, and the
// writer's cut.

#include <cstddef>
#include <string>
#include <string_view>

namespace talus::wire {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// What the reader makes of every Text:
// 1. removes U+0000–U+001F, U+007F–U+009F, U+200B–U+200F and U+202A–U+202E
//    (control characters, zero-width characters, bidirectional embeddings and
//    overrides), so a peer cannot hide or reorder what a player sees;
// 2. keeps the first max_characters of the remaining characters;
// 3. trims Unicode White_Space at both ends (so the result may be shorter).
// The reader validates the bytes first; should invalid bytes reach this
// function anyway, each one is dropped like a control character.
[[nodiscard]] std::string clean_text(std::string_view utf8, std::size_t max_characters);

// The writer's cut: the longest prefix of at most max_bytes bytes that ends on
// a character boundary, so that no character is split.
[[nodiscard]] std::string_view cut_text(std::string_view utf8, std::size_t max_bytes);

}  // namespace talus::wire
