// serve_asset on arbitrary URIs and Range values: never out of the static
// body, always one of its three answers with the fixed header order.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/assets/serve_asset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talus::assets;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // "URI \n RANGE": the part before the first newline is the URI.
    const auto newline = input.find('\n');
    const std::string_view uri = input.substr(0, newline);
    const std::string_view range = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
    const RequestHeader headers[] = {{"Range", range}};
    const AssetResponse response = serve_asset({"GET", uri, headers});

    const AssetEntry* entry = nullptr;
    for (const AssetEntry& candidate : asset_table()) {
        const auto* begin = candidate.body.data();
        if (response.body.data() >= begin && response.body.data() < begin + candidate.body.size()) {
            entry = &candidate;
        }
    }
    const bool inside = response.body.empty() || (entry != nullptr && response.body.data() + response.body.size() <=
                                                                          entry->body.data() + entry->body.size());
    const bool known_status = response.status == 200 || response.status == 206 || response.status == 404;
    const std::size_t expected_headers = response.status == 206 ? 5 : 4;
    if (!inside || !known_status || response.headers().size() != expected_headers ||
        (response.status == 404 && !response.body.empty())) {
        std::abort();
    }
    return 0;
}
