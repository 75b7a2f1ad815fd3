/*
 * Converts the service's answer to JSON text and back. Reading goes through the strict parser,
 * requires a single key, and uses that key to choose between Ok and Error; both accepted shapes of
 * Ok end in the same type check. Malformed input comes back as an error text, not as an exception.
 */
#include "response.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "server/src/crypto/secret.hpp"
#include "strict_json.hpp"

namespace talus::account {
namespace {

using nlohmann::json;

// An empty array gives an empty list, which is a valid result; nullopt means a non-array or an
// element that is not a string.
std::optional<std::vector<std::string>> text_list(const json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const json& item : value) {
        if (!item.is_string()) {
            return std::nullopt;
        }
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

// Checks all three types before any get, because nlohmann's get throws on a type mismatch.
std::optional<Ok> ok_from(const json& nick, const json& ticket, const json& codes) {
    std::optional<std::vector<std::string>> list = text_list(codes);
    if (!nick.is_string() || !ticket.is_string() || !list) {
        return std::nullopt;
    }
    return Ok{nick.get<std::string>(), ticket.get<std::string>(), std::move(*list)};
}

// The array form goes by position and needs exactly three elements; the object form goes by key,
// and extra keys are ignored. The contains checks must stay ahead of at, which throws on a missing
// key.
std::optional<Ok> ok_value(const json& value) {
    if (value.is_array()) {
        if (value.size() != 3) {
            return std::nullopt;
        }
        return ok_from(value[0], value[1], value[2]);
    }
    if (!value.is_object() || !value.contains("nick") || !value.contains("ticket") || !value.contains("codes")) {
        return std::nullopt;
    }
    return ok_from(value.at("nick"), value.at("ticket"), value.at("codes"));
}

}  // namespace

void wipe_secrets(Response& response) {
    if (auto* ok = std::get_if<Ok>(&response)) {
        crypto::wipe(ok->ticket);
        for (std::string& code : ok->codes) {
            crypto::wipe(code);
        }
    }
}

std::string response_to_json(const Response& response) {
    struct Write {
        std::string operator()(const Ok& ok) const {
            // nlohmann keeps object keys sorted: codes, nick, ticket.
            return compact_json({{"Ok", {{"codes", ok.codes}, {"nick", ok.nick}, {"ticket", ok.ticket}}}});
        }
        std::string operator()(const Error& error) const { return compact_json({{"Error", error.text}}); }
    };
    return std::visit(Write{}, response);
}

std::expected<Response, std::string> parse_response(std::string_view text) {
    const std::optional<json> value = parse_strict_json(text);
    if (!value) {
        return std::unexpected("not one JSON value, or a repeated key");
    }
    if (!value->is_object() || value->size() != 1) {
        return std::unexpected("not an object with exactly one key");
    }
    // The size check above makes begin() valid and the only entry. Both references point into
    // value, so it has to stay alive until the return.
    const auto entry = value->begin();
    const std::string& tag = entry.key();
    const json& inner = entry.value();
    if (tag == "Ok") {
        // An inner value of the wrong shape ends in the error below and is not tried as another
        // alternative.
        if (std::optional<Ok> ok = ok_value(inner)) {
            return *std::move(ok);
        }
        return std::unexpected("Ok without nick, ticket and codes of the right types");
    }
    if (tag == "Error") {
        if (inner.is_string()) {
            return Error{inner.get<std::string>()};
        }
        return std::unexpected("Error that is not a string");
    }
    return std::unexpected("neither Ok nor Error");
}

}  // namespace talus::account
