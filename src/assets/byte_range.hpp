#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talus::assets {

// An inclusive byte range inside a body of known length.
struct ByteRange {
    std::uint64_t start;
    std::uint64_t end;  // inclusive, at most total - 1
};

// Reads one Range header value ("bytes=START-END", "bytes=START-", "bytes=-SUFFIX")
// against a body of `total` bytes. Anything else (another unit, several ranges,
// spaces, a start past the end, bytes outside visible ASCII and tab) gives no
// range: the caller then answers with the whole body, never with an error.
[[nodiscard]] std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t total);

}  // namespace talus::assets
