#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talus::account {

// The service's answer. In JSON one object with exactly one key, the
// alternative's name.
struct Ok {
    std::string nick;                // the account's name as the service spells it
    std::string ticket;              // the session ticket; never looked into
    std::vector<std::string> codes;  // backup codes to show, often none
};
struct Error {
    std::string text;  // Russian, shown to the player unchanged
};
using Response = std::variant<Ok, Error>;

// Wipes an Ok's ticket and backup codes once they are sent; the nick and an
// Error's text are no secrets.
void wipe_secrets(Response& response);

// {"Ok":{"codes":[...],"nick":"...","ticket":"..."}} or {"Error":"..."},
// compact, keys of Ok in this order.
[[nodiscard]] std::string response_to_json(const Response& response);

// Accepts the object form of Ok and its array form [nick, ticket, codes].
// The failure text is for logs only; callers show their own.
[[nodiscard]] std::expected<Response, std::string> parse_response(std::string_view text);

}  // namespace talus::account
