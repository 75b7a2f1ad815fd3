#include "session.hpp"

#include <memory>
#include <string_view>

#include "platform/files.hpp"
#include "platform/utf8.hpp"
#include "server/src/account/call_account.hpp"
#include "server/src/crypto/secret.hpp"
#include "tasks.hpp"

namespace talus::launcher {
namespace {

constexpr std::string_view session_not_saved_text = "Вход не сохранился для игры: ";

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

// The task's copy of the request lives on the heap, so that the moves of the
// task leave no bytes of a short password behind; wiped when the call ends.
void start_account_call(const LauncherState& state, const std::string& account_key, const account::Request& request,
                        std::function<LauncherEvent(std::expected<account::Response, std::string>)> make_event) {
    start_task([proxy = state.proxy, address = state.server_address, key = account_key,
                request = std::make_shared<account::Request>(request), make_event = std::move(make_event)] {
        proxy.send(make_event(account::call_account(address, key, *request)));
        account::wipe_secrets(*request);
    });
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

void start_session_check(LauncherState& state) {
    if (!state.account_key || !state.ticket) {
        return;
    }
    start_account_call(state, *state.account_key, account::Check{*state.ticket},
                       [ticket = *state.ticket](std::expected<account::Response, std::string> result) {
                           return LauncherEvent(SessionChecked{ticket, std::move(result)});
                       });
}

void start_account_request(LauncherState& state, const account::Request& request) {
    if (!state.account_key || state.busy) {
        return;  // one page request at a time; a second is not queued
    }
    state.busy = true;
    state.error.clear();
    start_account_call(state, *state.account_key, request, [](std::expected<account::Response, std::string> result) {
        return LauncherEvent(AccountReply{std::move(result)});
    });
}

void sign_out(LauncherState& state) {
    if (state.account_key && state.ticket) {
        // The answer does not matter: the local sign-out happens anyway.
        start_task([address = state.server_address, key = *state.account_key,
                    request = std::make_shared<account::Request>(account::Logout{*state.ticket})] {
            static_cast<void>(account::call_account(address, key, *request));
            account::wipe_secrets(*request);
        });
    }
    forget_session(state);
}

void forget_session(LauncherState& state) {
    static_cast<void>(platform::delete_file(state.session_file));
    state.nick.reset();
    if (state.ticket) {
        crypto::wipe(*state.ticket);
    }
    state.ticket.reset();
    state.codes.clear();
    state.error.clear();
    state.note.clear();
}

void apply_account_reply(LauncherState& state, AccountReply event) {
    state.busy = false;
    ++state.answers;
    if (!event.result) {
        state.error = std::move(event.result.error());
        return;
    }
    if (auto* refused = std::get_if<account::Error>(&*event.result)) {
        state.error = std::move(refused->text);
        return;
    }
    auto& ok = std::get<account::Ok>(*event.result);
    if (auto saved = save_session(state.session_file, ok.nick, ok.ticket); !saved) {
        // Signed in for this run all the same; only the game will not see it.
        state.message = std::string(session_not_saved_text) + saved.error();
    }
    state.nick = std::move(ok.nick);
    state.ticket = std::move(ok.ticket);
    state.codes = std::move(ok.codes);
    state.note.clear();
}

void apply_session_checked(LauncherState& state, SessionChecked event) {
    // A late answer about a ticket no longer held (signed out, or in again).
    if (!state.ticket || *state.ticket != event.ticket) {
        return;
    }
    if (!event.result) {
        return;  // the service could not be asked: stay signed in
    }
    if (std::holds_alternative<account::Error>(*event.result)) {
        forget_session(state);
        return;
    }
    state.nick = std::move(std::get<account::Ok>(*event.result).nick);
}

}  // namespace talus::launcher
