#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace talus::platform {

// A blocking, ordered byte stream: a socket, standard input, or a buffer in a
// test. The wire reader and writer work on this so that a captured stream is
// read by exactly the same code as a live connection.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Fills the whole buffer; short reads continue. The stream ending first is
    // "failed to fill whole buffer"; other failures carry the system's text.
    [[nodiscard]] virtual std::expected<void, std::string> read_exact(std::span<std::uint8_t> buffer) = 0;

    // Writes the whole buffer; short writes continue, interrupted calls are
    // retried, a write that accepts nothing is "failed to write whole buffer".
    [[nodiscard]] virtual std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) = 0;
};

// The standard texts of a stream that ended early or stopped accepting bytes.
inline constexpr const char* unexpected_end_text = "failed to fill whole buffer";
inline constexpr const char* write_zero_text = "failed to write whole buffer";

}  // namespace talus::platform
