#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "byte_stream.hpp"

namespace talus::platform {

// One read of the process's standard input: at least one byte, or 0 at the
// end of the input. Interrupted reads are retried.
[[nodiscard]] std::expected<std::size_t, std::string> read_standard_input(std::span<std::uint8_t> buffer);

// Standard input as a buffered ByteStream, so that tools read a captured
// stream with the same code as a live connection.
class StandardInput final : public ByteStream {
public:
    StandardInput() : buffer_(buffer_size) {}

    // Whether the input ends here; waits for the next byte otherwise.
    [[nodiscard]] std::expected<bool, std::string> at_end();

    [[nodiscard]] std::expected<void, std::string> read_exact(std::span<std::uint8_t> buffer) override;

    // Standard input takes no bytes: always write_zero_text.
    [[nodiscard]] std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) override;

private:
    static constexpr std::size_t buffer_size = std::size_t{64} * 1024;  // one pipe's worth per system call

    // Refills the empty buffer with one read; false at the end of the input.
    [[nodiscard]] std::expected<bool, std::string> refill();

    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;  // first unread byte
    std::size_t end_ = 0;    // one past the last buffered byte
};

}  // namespace talus::platform
