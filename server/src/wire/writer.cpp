/*
 * Appends the float, composite and counted field kinds to the vector that the Writer refers to, in
 * the order in which Cursor reads them back.
 */
#include "writer.hpp"

#include <algorithm>
#include <bit>

namespace talus::wire {

void Writer::write_f32(float value) { write_u32(std::bit_cast<std::uint32_t>(value)); }

void Writer::write_vector(const Vector& vector) {
    write_f32(vector.x);
    write_f32(vector.y);
    write_f32(vector.z);
}

void Writer::write_mark(const Mark& mark) {
    std::uint8_t flags = 0;
    for (std::size_t bit = 0; bit < mark_flag_count; ++bit) {
        // Mirrors the loop in Cursor::read_mark: booleans 0 and 2 give 1 | 4 = 5.
        flags = static_cast<std::uint8_t>(flags | (mark.flags[bit] ? 1U << bit : 0U));
    }
    write_u16(mark.value);
    write_u8(flags);
    write_u8(mark.extra);
}

void Writer::write_text(const Text& text) {
    const std::string_view cut = cut_text(text, max_text_bytes);
    // Counts the bytes left after the cut, not characters, so the reader takes exactly what
    // follows.
    write_u16(static_cast<std::uint16_t>(cut.size()));
    frame_.insert(frame_.end(), cut.begin(), cut.end());
}

void Writer::write_bytes(std::span<const std::uint8_t> bytes, std::size_t max_bytes) {
    const auto cut = bytes.first(std::min(bytes.size(), max_bytes));
    write_u16(static_cast<std::uint16_t>(cut.size()));
    frame_.insert(frame_.end(), cut.begin(), cut.end());
}

}  // namespace talus::wire
