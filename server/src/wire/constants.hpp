#pragma once

// Every size and number of the game server's wire format, in one place.

#include <cstddef>
#include <cstdint>

namespace talus::wire {

// Frame: u16 length, then the type byte and the body.
inline constexpr std::size_t length_field_size = 2;     // u16 little-endian; it does not count itself
inline constexpr std::size_t max_frame_length = 20480;  // largest length a reader accepts (type byte + body)
inline constexpr std::size_t max_frame_size = length_field_size + max_frame_length;  // 20482 bytes on the wire

// Type bytes, 1 … 20; the Message alternatives are in this order.
inline constexpr std::uint8_t first_type = 1;          // Type1
inline constexpr std::uint8_t file_request_type = 14;  // FileRequest: the launcher's item request
inline constexpr std::uint8_t sealed_blob_type = 20;   // SealedBlob: opaque bytes of the account channel
inline constexpr std::uint8_t last_type = 20;          // the highest type a reader accepts

// Field limits.
inline constexpr std::size_t max_text_bytes = 400;        // the writer cuts a Text to this on a character boundary
inline constexpr std::size_t max_sealed_payload = 20477;  // the writer's cut: frame of 20480 after type and count
inline constexpr std::size_t max_type16_entries = 64;     // the reader refuses more; the writer cuts to this
inline constexpr std::size_t max_type3_pairs = 255;       // the count is a single byte
inline constexpr std::uint16_t mark_value_limit = 4096;   // a Mark value must be below this
inline constexpr std::uint8_t mark_flags_limit = 16;      // four booleans in bits 0 to 3; higher bits refuse
inline constexpr std::size_t mark_flag_count = 4;         // booleans packed into a Mark's flags byte
inline constexpr float float_bound = 1'000'000.0F;        // an f32 must be finite with absolute value below this

}  // namespace talus::wire
