#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace talus::assets {

// One file of the page, compiled into the program. The body is static data:
// answers point into it and never copy it.
struct AssetEntry {
    std::string_view path;          // relative to the page, no leading slash; compared byte for byte
    std::string_view content_type;  // the literal value of Content-Type
    std::span<const std::uint8_t> body;
};

// The fixed table of the page's files, in a stable order.
[[nodiscard]] std::span<const AssetEntry> asset_table();

// The entry whose path equals the given one exactly (case-sensitive), if any.
[[nodiscard]] const AssetEntry* find_asset(std::string_view path);

}  // namespace talus::assets
