#include "strict_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace talus::account {

std::optional<nlohmann::json> parse_strict_json(std::string_view text) {
    // The library takes a NUL byte for the end of input and would accept
    // whatever follows it; JSON text never holds one unescaped.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // The parser reports each object's keys between its start and end events;
    // one set of keys per open object finds a repeat at any depth.
    std::vector<std::set<std::string>> open_objects;
    bool repeated_key = false;
    const auto watch_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        switch (event) {
            case nlohmann::json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case nlohmann::json::parse_event_t::key:
                if (!open_objects.back().insert(parsed.get<std::string>()).second) {
                    repeated_key = true;
                }
                break;
            case nlohmann::json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            default:
                break;
        }
        return true;
    };
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated_key) {
        return std::nullopt;
    }
    return value;
}

std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace talus::account
