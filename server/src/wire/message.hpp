#pragma once

// The twenty messages of the game server protocol and the frame that carries
// each: u16 length (little-endian, counting the type byte and the body), the
// type byte 1 … 20, and the body laid out as server/src/wire/catalogue.hpp
// gives it.
//
// The launcher sends FileRequest and SealedBlob and reads SealedBlob; the other
// eighteen are spoken between the game and the game server. Their meaning is
// not the launcher's business, so their fields are named by position in wire
// order (field1, field2, …); only their layout and validation are fixed here.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/byte_stream.hpp"
#include "server/src/wire/constants.hpp"
#include "server/src/wire/text.hpp"

namespace talus::wire {

// Field kinds.

// UTF-8. Written cut to 400 bytes on a character boundary; read as valid UTF-8,
// then cleaned with clean_text and the field's character cap.
using Text = std::string;

// Raw bytes with a u16 count.
using Bytes = std::vector<std::uint8_t>;

// Three bounded f32.
struct Vector {
    float x = 0;
    float y = 0;
    float z = 0;
    bool operator==(const Vector&) const = default;
};

// u16 value (< 4096), u8 flags (< 16: four booleans in bits 0 to 3, first in
// bit 0), u8 extra.
struct Mark {
    std::uint16_t value = 0;
    std::array<bool, mark_flag_count> flags{};
    std::uint8_t extra = 0;
    bool operator==(const Mark&) const = default;
};

// u32, Text(32), Text(16), u8, u8, bool8, Mark, u32.
struct Entry {
    std::uint32_t field1 = 0;
    Text field2;
    Text field3;
    std::uint8_t field4 = 0;
    std::uint8_t field5 = 0;
    bool field6 = false;
    Mark field7;
    std::uint32_t field8 = 0;
    bool operator==(const Entry&) const = default;
};

// The messages, in type order.

struct Type1 {
    std::uint16_t field1 = 0;
    Text field2;
    Text field3;
    Text field4;
    bool operator==(const Type1&) const = default;
};

struct Type2 {
    bool operator==(const Type2&) const = default;
};

struct Type3 {
    struct Pair {
        std::uint8_t field1 = 0;
        Text field2;
        bool operator==(const Pair&) const = default;
    };
    std::uint8_t field1 = 0;
    std::uint64_t field2 = 0;
    float field3 = 0;
    std::uint8_t field4 = 0;
    std::uint32_t field5 = 0;
    std::vector<Pair> field6;  // written cut to 255 pairs
    Entry field7;
    bool operator==(const Type3&) const = default;
};

struct Type4 {
    Text field1;
    bool operator==(const Type4&) const = default;
};

struct Type5 {
    std::uint8_t field1 = 0;
    Text field2;
    bool operator==(const Type5&) const = default;
};

struct Type6 {
    std::uint8_t field1 = 0;
    bool operator==(const Type6&) const = default;
};

struct Type7 {
    bool operator==(const Type7&) const = default;
};

struct Type8 {
    bool operator==(const Type8&) const = default;
};

struct Type9 {
    std::uint8_t field1 = 0;
    Vector field2;
    float field3 = 0;
    float field4 = 0;
    std::uint8_t field5 = 0;
    std::uint8_t field6 = 0;
    bool operator==(const Type9&) const = default;
};

// The kinds of Type10's body (defined outside Type10 so that they are complete
// where its variant needs them).
struct Type10Kind0 {
    std::uint8_t field1 = 0;
    Vector field2;
    Vector field3;
    Vector field4;
    std::uint32_t field5 = 0;
    bool operator==(const Type10Kind0&) const = default;
};
struct Type10Kind1 {
    Vector field1;
    Vector field2;
    bool operator==(const Type10Kind1&) const = default;
};
struct Type10Kind2 {
    std::uint8_t field1 = 0;
    Vector field2;
    std::uint32_t field3 = 0;
    bool operator==(const Type10Kind2&) const = default;
};
struct Type10Kind3 {
    Vector field1;
    float field2 = 0;
    bool operator==(const Type10Kind3&) const = default;
};
struct Type10Kind4 {
    Vector field1;
    Vector field2;
    bool operator==(const Type10Kind4&) const = default;
};
struct Type10Kind5 {
    bool operator==(const Type10Kind5&) const = default;
};

// u8, then a kind byte 0 … 5 (the index of `body`) and that kind's fields.
struct Type10 {
    std::uint8_t field1 = 0;
    std::variant<Type10Kind0, Type10Kind1, Type10Kind2, Type10Kind3, Type10Kind4, Type10Kind5> body;
    bool operator==(const Type10&) const = default;
};

struct Type11 {
    float field1 = 0;
    std::uint8_t field2 = 0;
    bool operator==(const Type11&) const = default;
};

struct Type12 {
    std::uint8_t field1 = 0;
    Text field2;
    bool operator==(const Type12&) const = default;
};

struct Type13 {
    std::uint8_t field1 = 0;
    std::uint8_t field2 = 0;
    std::uint32_t field3 = 0;
    std::uint8_t field4 = 0;
    Vector field5;
    float field6 = 0;
    float field7 = 0;
    float field8 = 0;
    float field9 = 0;
    bool operator==(const Type13&) const = default;
};

// Type 14: a named item of the current build ("@latest", "@TALUS.exe") and
// the release access token. The answer is a raw length-prefixed reply, not a
// frame.
struct FileRequest {
    std::string name;   // Text(200)
    std::string token;  // Text(64)
    bool operator==(const FileRequest&) const = default;
};

struct Type15 {
    bool operator==(const Type15&) const = default;
};

struct Type16 {
    Text field1;
    std::vector<Entry> field2;  // read: at most 64; written cut to 64
    bool operator==(const Type16&) const = default;
};

struct Type17 {
    std::uint32_t field1 = 0;
    Text field2;
    bool operator==(const Type17&) const = default;
};

struct Type18 {
    Text field1;
    Text field2;
    std::uint8_t field3 = 0;
    Mark field4;
    bool operator==(const Type18&) const = default;
};

struct Type19 {
    Text field1;
    bool operator==(const Type19&) const = default;
};

// Type 20: opaque bytes (the account channel's Noise messages). Written cut to
// their first 20477 bytes, which keeps the frame at 20480.
struct SealedBlob {
    std::vector<std::uint8_t> bytes;
    bool operator==(const SealedBlob&) const = default;
};

// One decoded message; alternative index + 1 is the type byte.
using Message = std::variant<Type1, Type2, Type3, Type4, Type5, Type6, Type7, Type8, Type9, Type10, Type11, Type12,
                             Type13, FileRequest, Type15, Type16, Type17, Type18, Type19, SealedBlob>;

// The type byte of a message.
[[nodiscard]] constexpr std::uint8_t type_of(const Message& message) {
    return static_cast<std::uint8_t>(message.index() + first_type);
}

// The texts of receive_message for invalid data. Transport errors are passed
// on with the stream's own text.
inline constexpr const char* bad_length_text = "длина кадра";     // length 0 or above 20480; the body is not read
inline constexpr const char* bad_frame_text = "непонятный кадр";  // unknown type, bad field, or bytes left over

// Why a frame was not received; readers decide by this whether the stream is
// still aligned to frames.
enum class ReceiveFailure {
    bad_length,  // bad_length_text: the stream is no longer aligned
    bad_frame,   // bad_frame_text: the frame has been consumed, the next one can be read
    stream,      // the stream ended inside the frame or failed
};

struct ReceiveError {
    ReceiveFailure failure;
    std::string detail;  // the text shown and logged: one of the two above, or the stream's own
};

// send_message refuses a message whose frame would be longer than 20480 bytes.
inline constexpr const char* frame_too_long_text = "frame longer than 20480 bytes";

// The complete frame, length field included, with the writer's cuts applied
// (texts at 400 bytes, a SealedBlob payload at 20477 bytes, a Type16 list at
// 64 entries, a Type3 list at 255 pairs). Never fails.
//
// Only game messages with long texts or full lists can grow past the 20480
// bytes that every reader accepts (a Type3 list of long texts even past the
// 65535 that the length field can hold). Such a frame is returned whole but
// with a length field of 0: a value every reader refuses at once, so that the
// frame can never be taken for a shorter frame followed by garbage.
[[nodiscard]] std::vector<std::uint8_t> encode_message(const Message& message);

// Encodes and writes the whole frame. A frame over 20480 bytes is refused with
// frame_too_long_text before anything is written, so the stream stays aligned;
// otherwise the stream's write errors are passed on.
[[nodiscard]] std::expected<void, std::string> send_message(platform::ByteStream& stream, const Message& message);

// The two halves of receive_message, for readers that gather a frame's bytes
// themselves (the server reads asynchronously): the length field, refused
// with bad_length_text when 0 or above 20480, and the type byte and body of
// one frame, decoded strictly or refused with bad_frame_text.
[[nodiscard]] std::expected<std::size_t, ReceiveError> decode_frame_length(
    std::span<const std::uint8_t, length_field_size> bytes);
[[nodiscard]] std::expected<Message, ReceiveError> decode_frame(std::span<const std::uint8_t> frame);

// Reads exactly one frame and decodes it strictly. Uses one zero-filled
// 20480-byte buffer per call; allocates only for texts, bytes and lists.
// After bad_length the stream is no longer aligned to frames; after bad_frame
// the frame has been consumed.
[[nodiscard]] std::expected<Message, ReceiveError> receive_message(platform::ByteStream& stream);

}  // namespace talus::wire
