#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace talus::account {

// One account request. In JSON it is one object whose key "do" names the
// alternative; the alternative's fields are further keys of that object.
struct Register {
    std::string nick;
    std::string password;
};
struct Login {
    std::string nick;
    std::string password;
};
struct Recover {
    std::string nick;
    std::array<std::string, 3> codes;
    std::string password;  // the new password
};
// Made only by the launcher, from its saved ticket.
struct Check {
    std::string ticket;
};
struct Logout {
    std::string ticket;
};
using Request = std::variant<Register, Login, Recover, Check, Logout>;

// Wipes the request's secrets (password, recovery codes, ticket) when its
// call is done; the nick is not one.
void wipe_secrets(Request& request);

// Compact JSON, "do" first, then the fields in the order declared above.
[[nodiscard]] std::string request_to_json(const Request& request);

// Any well-formed request of the five kinds: the service's reader, and the
// tool's, which speaks for the launcher.
[[nodiscard]] std::optional<Request> parse_request(std::string_view text);

// A page message: only Register, Login and Recover come back. Check and
// Logout are dropped even when well formed, because the page must never
// choose the ticket the launcher sends.
[[nodiscard]] std::optional<Request> parse_page_request(std::string_view message);

}  // namespace talus::account
