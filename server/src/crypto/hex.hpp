#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talus::crypto {

// Lowercase hexadecimal, two characters per byte.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);

// Decodes hexadecimal of either case; nothing when the length is odd or a
// character is not a hexadecimal digit.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Decodes exactly out.size() bytes; false (out unspecified) when the text is
// not 2 * out.size() hexadecimal digits.
[[nodiscard]] bool hex_decode_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace talus::crypto
