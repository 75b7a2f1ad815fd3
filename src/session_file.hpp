#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talus::launcher {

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

}  // namespace talus::launcher
