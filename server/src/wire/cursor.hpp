#pragma once

// The one strict reader of frame bodies: every read checks that its bytes are
// there before it takes them, and every bounded kind checks its range. A failed
// read answers nothing; the caller refuses the whole frame.

#include <cstdint>
#include <optional>
#include <span>

#include "server/src/wire/message.hpp"

namespace talus::wire {

class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] std::optional<std::uint8_t> read_u8();
    [[nodiscard]] std::optional<std::uint16_t> read_u16();
    [[nodiscard]] std::optional<std::uint32_t> read_u32();
    [[nodiscard]] std::optional<std::uint64_t> read_u64();
    // bool8: any nonzero byte is true.
    [[nodiscard]] std::optional<bool> read_bool8();
    // A finite f32 with absolute value below 1 000 000.
    [[nodiscard]] std::optional<float> read_bounded_f32();
    [[nodiscard]] std::optional<Vector> read_vector();
    // Value below 4096, flags below 16.
    [[nodiscard]] std::optional<Mark> read_mark();
    // u16 count, that many bytes of valid UTF-8, cleaned to max_characters.
    [[nodiscard]] std::optional<Text> read_text(std::size_t max_characters);
    // u16 count, that many raw bytes.
    [[nodiscard]] std::optional<Bytes> read_bytes();

    [[nodiscard]] bool at_end() const { return bytes_.empty(); }

private:
    // The next `count` bytes, consumed, or nothing when fewer are left.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> take(std::size_t count);
    template <class Unsigned>
    [[nodiscard]] std::optional<Unsigned> read_little_endian();

    std::span<const std::uint8_t> bytes_;
};

}  // namespace talus::wire
