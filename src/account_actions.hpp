#pragma once

#include <string_view>

#include "server/src/account/request.hpp"
#include "state.hpp"

namespace talus::launcher {

// Before the system's text when session.txt could not be written.
inline constexpr std::string_view session_not_saved_text = "Вход не сохранился для игры: ";

// The account: the saved ticket's check, the page's requests, the sign-out
// and the replies. Main thread only, each of them.

// Checks the saved ticket with the service, when there is a session.
void start_session_check(LauncherState& state);

// Sends a page's sign-in, registration or recovery; dropped while another
// page request is under way. The task works on a copy of its own, wiped when
// the call ends; the caller wipes the original.
void start_account_request(LauncherState& state, const account::Request& request);

// Tells the service (when there is a session) and, without waiting, forgets
// the session locally.
void sign_out(LauncherState& state);

// The local half of a sign-out: the file and the account fields go.
void forget_session(LauncherState& state);

void apply_account_reply(LauncherState& state, AccountReply event);
void apply_session_checked(LauncherState& state, SessionChecked event);

}  // namespace talus::launcher
