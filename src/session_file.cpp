#include "session_file.hpp"

#include <cstdint>

#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "server/src/crypto/secret.hpp"

namespace talus::launcher {
namespace {

// Far above any nick and ticket the service issues; a larger file is not a session.
constexpr std::uint64_t session_file_limit = std::uint64_t{64} * 1024;

// The next line of the text, without its line feed and a carriage return
// before it; the text loses the line and its break.
std::string_view take_line(std::string_view& text) {
    const auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (feed != std::string_view::npos && line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace

std::optional<Session> parse_session(std::string_view text) {
    if (!platform::is_valid_utf8(text)) {
        return std::nullopt;
    }
    // Without a line feed there is one line at most, and then no session.
    if (text.find('\n') == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view nick = platform::trim_unicode_whitespace(take_line(text));
    if (text.empty()) {
        return std::nullopt;  // "nick\n": the line feed ends the only line
    }
    const std::string_view ticket = platform::trim_unicode_whitespace(take_line(text));
    if (nick.empty() || ticket.empty()) {
        return std::nullopt;
    }
    return Session{std::string(nick), std::string(ticket)};
}

std::optional<Session> read_session(const std::filesystem::path& path) {
    const auto bytes = platform::read_whole_file(path, session_file_limit);
    if (!bytes) {
        return std::nullopt;
    }
    return parse_session(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::expected<void, std::string> save_session(const std::filesystem::path& path, std::string_view nick,
                                              std::string_view ticket) {
    if (const auto folder = path.parent_path(); !folder.empty()) {
        if (auto created = platform::create_folders(folder); !created) {
            return std::unexpected(created.error());
        }
    }
    auto file = platform::WriteFile::create(path, platform::FileAccess::owner_only);
    if (!file) {
        return std::unexpected(file.error());
    }
    const crypto::SecretText content(std::string(nick) + '\n' + std::string(ticket) + '\n');
    return file->write_all(content.bytes());
}

}  // namespace talus::launcher
