#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/src/account/request.hpp"
#include "state.hpp"

namespace talus::launcher {

// Before the system's text when session.txt could not be written.
inline constexpr std::string_view session_not_saved_text = "Вход не сохранился для игры: ";

// The saved sign-in, shared with the game through session.txt.
struct Session {
    std::string nick;
    std::string ticket;
};

// The content of session.txt: UTF-8, lines split at line feeds (a carriage
// return before one belongs to the break), the first two trimmed of white
// space, both non-empty. Anything else is no session.
[[nodiscard]] std::optional<Session> parse_session(std::string_view text);

// Reads and parses session.txt; a file that cannot be read is no session, silently.
[[nodiscard]] std::optional<Session> read_session(const std::filesystem::path& path);

// Writes the nick and the ticket, each followed by a line feed, creating the
// folder if needed. The file holds the ticket, so only its owner may read it.
// The error is the system's text of the first step that failed.
[[nodiscard]] std::expected<void, std::string> save_session(const std::filesystem::path& path, std::string_view nick,
                                                            std::string_view ticket);

// Main thread only, each of the following.

// Checks the saved ticket with the service, when there is a key and a ticket.
void start_session_check(LauncherState& state);

// Sends a page's sign-in, registration or recovery; dropped while another
// page request is under way, and without a key. The task works on a copy of
// its own, wiped when the call ends; the caller wipes the original.
void start_account_request(LauncherState& state, const account::Request& request);

// Tells the service (when there is a ticket) and, without waiting, forgets
// the session locally.
void sign_out(LauncherState& state);

// The local half of a sign-out: the file and the account fields go.
void forget_session(LauncherState& state);

void apply_account_reply(LauncherState& state, AccountReply event);
void apply_session_checked(LauncherState& state, SessionChecked event);

}  // namespace talus::launcher
