#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace talus::account {

// Reads text as exactly one JSON value followed by nothing but JSON white
// space. A key given twice in any object makes the whole text invalid: the
// library would silently keep the last one, and a request must never mean
// one thing to the page and another to the service.
[[nodiscard]] std::optional<nlohmann::json> parse_strict_json(std::string_view text);

// Compact JSON with non-ASCII text left as UTF-8 (Cyrillic is not escaped).
// Bytes that are not UTF-8 (a damaged saved ticket, say) become U+FFFD
// instead of an exception on a worker thread.
[[nodiscard]] std::string compact_json(const nlohmann::json& value);

}  // namespace talus::account
