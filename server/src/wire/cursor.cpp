/*
 * Decodes the basic and bounded field kinds from a shrinking view of a frame body. Every read goes
 * through take, which moves the front of bytes_ forward, so the order of calls is the wire order.
 * A read made of several parts may fail after its first parts are consumed, and nothing rewinds,
 * so a cursor should not be used further after a failure.
 */
#include "cursor.hpp"

#include <bit>
#include <cmath>
#include <string_view>

#include "platform/utf8.hpp"

namespace talus::wire {

std::optional<std::span<const std::uint8_t>> Cursor::take(std::size_t count) {
    // Must come before the slicing, because first and subspan are undefined for a count above the
    // size. A refused take leaves bytes_ as it was; a count of 0 succeeds with an empty span, even
    // at the end.
    if (count > bytes_.size()) {
        return std::nullopt;
    }
    const auto taken = bytes_.first(count);
    bytes_ = bytes_.subspan(count);
    return taken;
}

template <class Unsigned>
std::optional<Unsigned> Cursor::read_little_endian() {
    const auto bytes = take(sizeof(Unsigned));
    if (!bytes) {
        return std::nullopt;
    }
    Unsigned value = 0;
    // Goes from the last byte down, so the first byte ends up lowest: bytes 34 12 give 0x12, then
    // 0x1234.
    for (std::size_t i = sizeof(Unsigned); i-- > 0;) {
        value = static_cast<Unsigned>((value << 8) | (*bytes)[i]);
    }
    return value;
}

std::optional<std::uint8_t> Cursor::read_u8() { return read_little_endian<std::uint8_t>(); }
std::optional<std::uint16_t> Cursor::read_u16() { return read_little_endian<std::uint16_t>(); }
std::optional<std::uint32_t> Cursor::read_u32() { return read_little_endian<std::uint32_t>(); }
std::optional<std::uint64_t> Cursor::read_u64() { return read_little_endian<std::uint64_t>(); }

std::optional<bool> Cursor::read_bool8() {
    const auto byte = read_u8();
    if (!byte) {
        return std::nullopt;
    }
    return *byte != 0;
}

std::optional<float> Cursor::read_bounded_f32() {
    const auto bits = read_u32();
    if (!bits) {
        return std::nullopt;
    }
    const auto value = std::bit_cast<float>(*bits);
    // Written this way round so that NaN (every comparison false) and the
    // infinities are refused by the same test.
    if (!(std::fabs(value) < float_bound)) {
        return std::nullopt;
    }
    return value;
}

std::optional<Vector> Cursor::read_vector() {
    const auto x = read_bounded_f32();
    // Each part is read only if the one before it succeeded, so testing z alone covers all three.
    const auto y = x ? read_bounded_f32() : std::nullopt;
    const auto z = y ? read_bounded_f32() : std::nullopt;
    if (!z) {
        return std::nullopt;
    }
    return Vector{*x, *y, *z};
}

std::optional<Mark> Cursor::read_mark() {
    const auto value = read_u16();
    const auto flags = value ? read_u8() : std::nullopt;
    const auto extra = flags ? read_u8() : std::nullopt;
    // extra is set only when all three reads succeeded, so testing it first makes it valid to
    // dereference value and flags.
    if (!extra || *value >= mark_value_limit || *flags >= mark_flags_limit) {
        return std::nullopt;
    }
    Mark mark{.value = *value, .flags = {}, .extra = *extra};
    for (std::size_t bit = 0; bit < mark_flag_count; ++bit) {
        // Flags of 5 (binary 0101) set booleans 0 and 2.
        mark.flags[bit] = ((*flags >> bit) & 1U) != 0;
    }
    return mark;
}

std::optional<Text> Cursor::read_text(std::size_t max_characters) {
    const auto count = read_u16();
    const auto bytes = count ? take(*count) : std::nullopt;
    if (!bytes) {
        return std::nullopt;
    }
    const std::string_view utf8(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!platform::is_valid_utf8(utf8)) {
        return std::nullopt;
    }
    return clean_text(utf8, max_characters);
}

std::optional<Bytes> Cursor::read_bytes() {
    const auto count = read_u16();
    const auto bytes = count ? take(*count) : std::nullopt;
    if (!bytes) {
        return std::nullopt;
    }
    // Copied out, because the span still points into the caller's buffer.
    return Bytes(bytes->begin(), bytes->end());
}

}  // namespace talus::wire
