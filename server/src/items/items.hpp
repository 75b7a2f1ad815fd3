#pragma once

// Item requests of the release protocol: a FileRequest frame names an item,
// and the reply is not a frame but a 4-byte little-endian length and exactly
// that many bytes. The launcher, the build service and the tools share these.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace talus::items {

inline constexpr std::string_view latest = "@latest";        // the signed description of the current build
inline constexpr std::string_view game_file = "@TALUS.exe";  // the game executable of that build

// The files of a releases folder that the two items are served from; a
// publisher renames each into place whole.
inline constexpr std::string_view latest_file_name = "latest";
inline constexpr std::string_view game_file_name = "TALUS.exe";

inline constexpr std::size_t length_size = 4;                  // bytes of the reply's length prefix
inline constexpr std::uint64_t max_description_size = 65'536;  // the longest description a launcher reads

[[nodiscard]] constexpr std::array<std::uint8_t, length_size> encode_length(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

[[nodiscard]] constexpr std::uint32_t decode_length(std::span<const std::uint8_t, length_size> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace talus::items
