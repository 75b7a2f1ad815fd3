/*
 * Routes what the event loop delivers to the functions that change the launcher's record, then
 * publishes that record to the page. Queued events publish every time, while resizes and timer
 * ticks do so only when the release watch returns true.
 */
#include "event_handler.hpp"

#include "account_actions.hpp"
#include "game.hpp"
#include "page_actions.hpp"
#include "release_actions.hpp"
#include "release_watch.hpp"
#include "state_json.hpp"

namespace talus::launcher {
namespace {

// One overload per kind of event. Non-const references let the handlers move the contents out,
// which is fine because handle_event owns the event by value.
struct Apply {
    LauncherState& state;
    void operator()(Page& event) const { handle_page_message(state, event.text); }
    void operator()(Checked& event) const { apply_checked(state, std::move(event)); }
    void operator()(const Verified& event) const { apply_verified(state, event); }
    void operator()(DownloadBegun& event) const { apply_download_begun(state, std::move(event)); }
    void operator()(const Progress& event) const { apply_progress(state, event); }
    void operator()(Installed& event) const { apply_installed(state, std::move(event)); }
    void operator()(const GameExited&) const { apply_game_exited(state); }
    void operator()(AccountReply& event) const { apply_account_reply(state, std::move(event)); }
    void operator()(SessionChecked& event) const { apply_session_checked(state, std::move(event)); }
};

}  // namespace

void handle_event(LauncherState& state, LauncherEvent event) {
    std::visit(Apply{state}, event);
    publish_state(state);
}

// The qualifier is needed: inside the class the plain name finds this member, not the free
// function.
void LauncherHandler::handle_event(LauncherEvent event) { launcher::handle_event(state_, std::move(event)); }

void LauncherHandler::handle_window_resized(bool minimized, std::chrono::steady_clock::time_point when) {
    // Runs on every resize, whether or not anything is published after it.
    state_.page.set_page_visible(!minimized);
    if (watch_window(state_, minimized, when)) {
        publish_state(state_);
    }
}

void LauncherHandler::handle_timer() {
    if (watch_timer(state_)) {
        publish_state(state_);
    }
}

void LauncherHandler::handle_close_request() { state_.page.quit(0); }

}  // namespace talus::launcher
