/*
 * Turns messages into length-prefixed frames and back. Sending encodes the whole frame in memory
 * and hands it to the stream in one call; receiving reads the length field, checks it, reads
 * exactly that many bytes and decodes them. Both directions take the type byte from the position
 * of the alternative in Message.
 */
#include "message.hpp"

#include <array>

#include "catalogue.hpp"

namespace talus::wire {

// Inserting or removing an alternative would renumber the types after it; these checks stop the
// build if the count, FileRequest or SealedBlob shifts.
static_assert(std::variant_size_v<Message> == last_type - first_type + 1);
static_assert(std::is_same_v<std::variant_alternative_t<file_request_type - first_type, Message>, FileRequest>);
static_assert(std::is_same_v<std::variant_alternative_t<sealed_blob_type - first_type, Message>, SealedBlob>);
static_assert(max_sealed_payload == max_frame_length - 1 - 2, "type byte and u16 count around the payload");
static_assert(max_type3_pairs <= 255 && max_type16_entries <= 255, "list counts are one byte");

std::expected<std::size_t, ReceiveError> decode_frame_length(std::span<const std::uint8_t, length_field_size> bytes) {
    // Low byte first: 00 50 is 0x5000, or 20480, the largest length accepted.
    const std::size_t length = bytes[0] | (std::size_t{bytes[1]} << 8);
    if (length == 0 || length > max_frame_length) {
        return std::unexpected(ReceiveError{ReceiveFailure::bad_length, bad_length_text});
    }
    return length;
}

std::expected<Message, ReceiveError> decode_frame(std::span<const std::uint8_t> frame) {
    Cursor cursor(frame);
    const auto type = cursor.read_u8();
    if (!type || *type < first_type || *type > last_type) {
        return std::unexpected(ReceiveError{ReceiveFailure::bad_frame, bad_frame_text});
    }
    Message message;
    // Type 14 decodes alternative 13; the range check above keeps the subtraction from going
    // negative. at_end must be tested after the decoding, once the cursor has passed the body.
    if (!layout::read_alternative(cursor, message, *type - first_type) || !cursor.at_end()) {
        return std::unexpected(ReceiveError{ReceiveFailure::bad_frame, bad_frame_text});
    }
    return message;
}

std::vector<std::uint8_t> encode_message(const Message& message) {
    // Space for the length comes first and is filled in at the end, since the length is known only
    // when the body has been written.
    std::vector<std::uint8_t> frame(length_field_size, 0);
    Writer writer(frame);
    writer.write_u8(type_of(message));
    std::visit([&](const auto& body) { layout::write_value(writer, body); }, message);
    const std::size_t length = frame.size() - length_field_size;
    // Over the limit: length 0, which every reader refuses (see the header).
    const std::size_t written_length = length <= max_frame_length ? length : 0;
    frame[0] = static_cast<std::uint8_t>(written_length);
    frame[1] = static_cast<std::uint8_t>(written_length >> 8);
    return frame;
}

std::expected<void, std::string> send_message(platform::ByteStream& stream, const Message& message) {
    const auto frame = encode_message(message);
    // Tests the real size, because encode_message returns an oversized frame whole.
    if (frame.size() > max_frame_size) {
        return std::unexpected(frame_too_long_text);
    }
    return stream.write_all(frame);
}

std::expected<Message, ReceiveError> receive_message(platform::ByteStream& stream) {
    std::array<std::uint8_t, length_field_size> length_bytes{};
    if (auto read = stream.read_exact(length_bytes); !read) {
        return std::unexpected(ReceiveError{ReceiveFailure::stream, read.error()});
    }
    const auto length = decode_frame_length(length_bytes);
    if (!length) {
        return std::unexpected(length.error());
    }
    // Zero-filled for every frame, so nothing of an earlier frame can be read.
    std::array<std::uint8_t, max_frame_length> buffer{};
    // The checked length cannot exceed the buffer, which first requires; decoding sees only the
    // bytes just read.
    const auto frame = std::span(buffer).first(*length);
    if (auto read = stream.read_exact(frame); !read) {
        return std::unexpected(ReceiveError{ReceiveFailure::stream, read.error()});
    }
    return decode_frame(frame);
}

}  // namespace talus::wire
