#include "asset_table.hpp"

#include <algorithm>
#include <array>

// The blobs and their lengths, emitted by embedded_assets.S.
#define TALUS_ASSET(symbol, path, type)                   \
    extern "C" const std::uint8_t talus_asset_##symbol[]; \
    extern "C" const std::uint64_t talus_asset_##symbol##_size;
#include "asset_list.inc"
#undef TALUS_ASSET

namespace talus::assets {

std::span<const AssetEntry> asset_table() {
    // The lengths are link-time data, so the table is filled once on first use.
    static const std::array table = {
#define TALUS_ASSET(symbol, path, type) \
    AssetEntry{path, type, std::span(talus_asset_##symbol, talus_asset_##symbol##_size)},
#include "asset_list.inc"
#undef TALUS_ASSET
    };
    return table;
}

const AssetEntry* find_asset(std::string_view path) {
    const auto table = asset_table();
    const auto found = std::ranges::find(table, path, &AssetEntry::path);
    return found == table.end() ? nullptr : &*found;
}

}  // namespace talus::assets
