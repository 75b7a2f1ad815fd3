#pragma once

// Appends fields to a frame under construction, with the writer's forms: texts
// cut at 400 bytes on a character boundary, bool8 as 0 or 1, a Mark's booleans
// packed into bits 0 to 3.

#include <cstdint>
#include <span>
#include <vector>

#include "server/src/wire/message.hpp"

namespace talus::wire {

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& frame) : frame_(frame) {}

    void write_u8(std::uint8_t value) { frame_.push_back(value); }
    void write_u16(std::uint16_t value) { write_little_endian(value); }
    void write_u32(std::uint32_t value) { write_little_endian(value); }
    void write_u64(std::uint64_t value) { write_little_endian(value); }
    void write_bool8(bool value) { write_u8(value ? 1 : 0); }
    // As it is: a peer refuses an out-of-range value, the writer does not judge.
    void write_f32(float value);
    void write_vector(const Vector& vector);
    void write_mark(const Mark& mark);
    // u16 count and the text cut to 400 bytes.
    void write_text(const Text& text);
    // u16 count and the first max_bytes of the bytes.
    void write_bytes(std::span<const std::uint8_t> bytes, std::size_t max_bytes);

private:
    template <class Unsigned>
    void write_little_endian(Unsigned value) {
        for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
            frame_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }

    std::vector<std::uint8_t>& frame_;
};

}  // namespace talus::wire
