#pragma once

#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace talus {

// One build of the game as its signed description announces it.
struct Release {
    std::string version;     // opaque except for the version order below
    std::uint64_t size = 0;  // exact bytes of TALUS.exe
    std::string sha256;      // lowercase hex digest of TALUS.exe; any other form never matches
    std::vector<std::string> notes;

    bool operator==(const Release&) const = default;
};

// A release together with the exact signed description it was parsed from,
// which the installation writes to the file `latest`.
struct FetchedRelease {
    Release release;
    std::vector<std::uint8_t> description;
};

// The largest game file a description may announce (500 MiB).
inline constexpr std::uint64_t max_release_size = 524'288'000;

// Versions are ordered by their bytes: the first differing byte decides, and
// a prefix is older than the longer text. Nothing is read as a number.
[[nodiscard]] std::strong_ordering compare_versions(std::string_view left, std::string_view right);

// The release as the launcher publishes it: an object with `notes`, `sha256`,
// `size` and `version` (nlohmann's objects keep their keys in byte order).
[[nodiscard]] nlohmann::json release_json(const Release& release);

}  // namespace talus
