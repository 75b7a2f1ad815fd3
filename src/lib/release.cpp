/*
 * Orders version texts and turns a release into JSON; both functions depend only on their
 * arguments and share no state.
 */
#include "release.hpp"

#include <algorithm>

namespace talus {

// For example, "1.10" is older than "1.9", because '1' sorts before '9' at the third byte.
std::strong_ordering compare_versions(std::string_view left, std::string_view right) {
    // Compared as unsigned bytes, whatever the signedness of char.
    const auto as_byte = [](char c) { return static_cast<unsigned char>(c); };
    return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(), right.end(),
                                                  [&](char a, char b) { return as_byte(a) <=> as_byte(b); });
}

nlohmann::json release_json(const Release& release) {
    return nlohmann::json{
        {"version", release.version},
        {"size", release.size},
        {"sha256", release.sha256},
        {"notes", release.notes},
    };
}

}  // namespace talus
