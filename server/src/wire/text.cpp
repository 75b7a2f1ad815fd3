/*
 * Cleans text that was received and shortens text to be sent. clean_text limits code points, while
 * cut_text limits bytes.
 */
#include "text.hpp"

#include "platform/utf8.hpp"

namespace talus::wire {
namespace {

constexpr bool is_removed(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E);
}

constexpr bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U; }

}  // namespace

std::string clean_text(std::string_view utf8, std::size_t max_characters) {
    std::string kept;
    kept.reserve(utf8.size());
    std::size_t characters = 0;
    while (!utf8.empty() && characters < max_characters) {
        const auto sequence = platform::next_utf8_sequence(utf8);
        if (sequence.valid && !is_removed(sequence.code_point)) {
            // Removed characters do not use up the limit, but whitespace trimmed later does: two
            // spaces and "abc" with a limit of 3 give "a".
            kept.append(utf8.substr(0, sequence.length));
            ++characters;
        }
        utf8.remove_prefix(sequence.length);
    }
    // Trimmed in place: one allocation per text.
    const std::string_view trimmed = platform::trim_unicode_whitespace(kept);
    const auto begin = static_cast<std::size_t>(trimmed.data() - kept.data());
    // The tail goes first, since erasing the front would shift the text and make this offset
    // wrong.
    kept.erase(begin + trimmed.size());
    kept.erase(0, begin);
    return kept;
}

std::string_view cut_text(std::string_view utf8, std::size_t max_bytes) {
    if (utf8.size() <= max_bytes) {
        return utf8;
    }
    std::size_t end = max_bytes;
    // A character starts at every byte that is not a continuation byte.
    while (end > 0 && is_continuation(utf8[end])) {
        --end;
    }
    return utf8.substr(0, end);
}

}  // namespace talus::wire
