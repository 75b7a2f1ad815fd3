/*
 * Turns each text posted by the page into one call on the launcher's state. A text that starts
 * with a brace is parsed as an account request; any other is looked up in a fixed table of words
 * and handlers. Some handlers first test the state and then leave the work to the release, session
 * or local actions.
 */
#include "page_actions.hpp"

#include <array>
#include <utility>

#include "game.hpp"
#include "local_actions.hpp"
#include "phase.hpp"
#include "session.hpp"
#include "talus/build_settings.hpp"
#include "tasks.hpp"

namespace talus::launcher {
namespace {

constexpr std::string_view verifying_text = "Проверяю";
constexpr std::string_view nothing_to_verify_text = "Проверять пока нечего.";

void ready(LauncherState& state) {
    // A second "ready" (the page reloaded) starts both checks again.
    state.page.show_window();
    state.page_ready = true;
    start_release_check(state);
    start_session_check(state);
}

// The phase is derived again at the press, so the state at that moment decides, not what the page
// last showed.
void main_button(LauncherState& state) {
    switch (derive_phase(state)) {
        case Phase::install:
        case Phase::update:
        case Phase::repair:
            start_download(state);
            break;
        case Phase::ready:
            launch_game(state);
            break;
        case Phase::offline:
            start_release_check(state);
            break;
        case Phase::checking:
        case Phase::downloading:
        case Phase::running:
            break;
    }
}

void verify(LauncherState& state) {
    // Never while a download replaces the file being read.
    if (!state.installed || state.downloading) {
        state.verify = nothing_to_verify_text;
        return;
    }
    state.verify = verifying_text;
    start_verify(state, *state.installed);
}

// A refused request changes nothing and leaves no message.
void uninstall(LauncherState& state) {
    if (!state.downloading && !state.running) {
        uninstall_game(state);
    }
}

void save_codes(LauncherState& state) {
    if (!state.codes.empty()) {
        save_codes_file(state);
    }
}

// Without codes the clipboard and the note keep what they held.
void copy_codes_if_any(LauncherState& state) {
    if (!state.codes.empty()) {
        copy_codes(state);
    }
}

// Once the codes are cleared, saving and copying do nothing until an account reply brings new
// ones.
void codes_done(LauncherState& state) {
    state.codes.clear();
    state.note.clear();
}

// A plain function pointer, so the lambdas in the table cannot capture.
struct Action {
    std::string_view word;
    void (*run)(LauncherState&);
};

// The size must match the entries: one entry too many fails to compile, while one too few leaves
// an empty word with a null handler.
constexpr std::array<Action, 14> actions{{
    {"ready", ready},
    {"main", main_button},
    {"min", [](LauncherState& state) { state.page.minimize_window(); }},
    {"close", [](LauncherState& state) { state.page.quit(0); }},
    {"drag", [](LauncherState& state) { state.page.begin_drag(); }},
    {"verify", verify},
    {"folder", open_game_folder},
    {"uninstall", uninstall},
    {"site", [](LauncherState& state) { open_link(state, settings::site_url); }},
    {"telegram", [](LauncherState& state) { open_link(state, settings::telegram_url); }},
    {"logout", sign_out},
    {"save_codes", save_codes},
    {"copy_codes", copy_codes_if_any},
    {"codes_done", codes_done},
}};

}  // namespace

void handle_page_message(LauncherState& state, std::string_view text) {
    // An empty text has no front() to look at.
    if (text.empty()) {
        return;
    }
    if (text.front() == '{') {
        // Only the page's own kinds come back: a check or a logout must use
        // the launcher's saved ticket, never one the page names.
        if (auto request = account::parse_page_request(text)) {
            start_account_request(state, *request);
            // The started call works on its own copy, so this one is wiped at once, also when the
            // request was turned down because another is running.
            account::wipe_secrets(*request);
        }
        // A malformed object ends here and is not tried as an action word.
        return;
    }
    for (const Action& action : actions) {
        if (action.word == text) {
            action.run(state);
            return;
        }
    }
}

}  // namespace talus::launcher
