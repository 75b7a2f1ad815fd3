#include "account_actions.hpp"

#include <memory>
#include <string_view>

#include "platform/files.hpp"
#include "server/src/account/call_account.hpp"
#include "server/src/crypto/secret.hpp"
#include "session_file.hpp"

namespace talus::launcher {
namespace {

// The task's copy of the request lives on the heap, so that the moves of the
// task leave no bytes of a short password behind; wiped when the call ends.
void start_account_call(const LauncherState& state, const account::Request& request,
                        std::function<LauncherEvent(std::expected<account::Response, std::string>)> make_event) {
    state.start_task([proxy = state.proxy, address = state.startup.server_address, key = state.startup.account_key,
                      request = std::make_shared<account::Request>(request), make_event = std::move(make_event)] {
        proxy.send(make_event(account::call_account(address, key, *request)));
        account::wipe_secrets(*request);
    });
}

}  // namespace

void start_session_check(LauncherState& state) {
    if (!state.account.session) {
        return;
    }
    const std::string& ticket = state.account.session->ticket;
    start_account_call(state, account::Check{ticket}, [ticket](std::expected<account::Response, std::string> result) {
        return LauncherEvent(SessionChecked{ticket, std::move(result)});
    });
}

void start_account_request(LauncherState& state, const account::Request& request) {
    if (state.account.request_pending) {
        return;  // one page request at a time; a second is not queued
    }
    state.account.request_pending = true;
    state.texts.account_error.clear();
    start_account_call(state, request, [](std::expected<account::Response, std::string> result) {
        return LauncherEvent(AccountReply{std::move(result)});
    });
}

void sign_out(LauncherState& state) {
    if (state.account.session) {
        // The answer does not matter: the local sign-out happens anyway.
        state.start_task(
            [address = state.startup.server_address, key = state.startup.account_key,
             request = std::make_shared<account::Request>(account::Logout{state.account.session->ticket})] {
                static_cast<void>(account::call_account(address, key, *request));
                account::wipe_secrets(*request);
            });
    }
    forget_session(state);
}

void forget_session(LauncherState& state) {
    static_cast<void>(platform::delete_file(state.startup.session_file));
    if (state.account.session) {
        crypto::wipe(state.account.session->ticket);
    }
    state.account.session.reset();
    state.account.codes.clear();
    state.texts.account_error.clear();
    state.texts.codes_note.clear();
}

void apply_account_reply(LauncherState& state, AccountReply event) {
    state.account.request_pending = false;
    ++state.account.answers;
    if (!event.result) {
        state.texts.account_error = std::move(event.result.error());
        return;
    }
    if (auto* refused = std::get_if<account::Error>(&*event.result)) {
        state.texts.account_error = std::move(refused->text);
        return;
    }
    auto& ok = std::get<account::Ok>(*event.result);
    if (auto saved = save_session(state.startup.session_file, ok.nick, ok.ticket); !saved) {
        // Signed in for this run all the same; only the game will not see it.
        state.texts.game_status = std::string(session_not_saved_text) + saved.error();
    }
    if (state.account.session) {
        crypto::wipe(state.account.session->ticket);  // the ticket this sign-in replaces
    }
    state.account.session = Session{std::move(ok.nick), std::move(ok.ticket)};
    state.account.codes = std::move(ok.codes);
    state.texts.codes_note.clear();
}

void apply_session_checked(LauncherState& state, SessionChecked event) {
    // A late answer about a ticket no longer held (signed out, or in again).
    if (!state.account.session || state.account.session->ticket != event.ticket) {
        return;
    }
    if (!event.result) {
        return;  // the service could not be asked: stay signed in
    }
    if (std::holds_alternative<account::Error>(*event.result)) {
        forget_session(state);
        return;
    }
    state.account.session->nick = std::move(std::get<account::Ok>(*event.result).nick);
}

}  // namespace talus::launcher
