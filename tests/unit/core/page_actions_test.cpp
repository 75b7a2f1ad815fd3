/*
 * Sends messages as the page would and checks what each one causes: a changed state, calls on the
 * recording page and desktop, and started tasks. A message is either a bare word such as "verify"
 * or a JSON object whose "do" member names the action. Tasks are recorded and not run, so the
 * tests see the launcher as it stands right after the message, before an answer could come in; one
 * test runs the recorded body itself to see what it posts. Table rows each get a fresh fixture,
 * because a message can leave flags behind that would guard the next one.
 */
#include "src/page_actions.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "launcher_fixture.hpp"
#include "src/local_actions.hpp"
#include "src/release_actions.hpp"
#include "src/state_json.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using talus::launcher::copied_text;
using talus::launcher::handle_page_message;
using talus::launcher::LauncherState;
using talus::launcher::not_copied_text;
using talus::launcher::nothing_to_verify_text;
using talus::launcher::state_json;
using talus::launcher::verifying_text;
using talus::testing::LauncherFixture;
using talus::testing::release;
using talus::testing::TempFolder;

// Messages that must change nothing at all: no field, no host call, no task
// started.
struct IgnoredCase {
    const char* name;
    // Brings the state into the condition that should guard the message. It runs before the
    // snapshot is taken, so its own changes do not count as an effect.
    std::function<void(LauncherState&)> prepare;
    std::string message;
};

TEST(HandlePageMessage, IgnoresWhatIsNotAnActionOrIsGuarded) {
    const auto nothing = [](LauncherState&) {};
    const auto checking = [](LauncherState& s) { s.release.checking = true; };
    // With installed "1" and latest "2" there would be an update to fetch, so it is the flag that
    // holds "main" back and not a lack of work.
    const auto downloading = [](LauncherState& s) {
        s.release.downloading = true;
        s.release.installed = release("1");
        s.release.latest = release("2");
    };
    // Equal versions would give the phase "ready" if the flag were not set, so these rows show
    // that a running game alone blocks both "main" and "uninstall".
    const auto running = [](LauncherState& s) {
        s.release.game_running = true;
        s.release.installed = release("1");
        s.release.latest = release("1");
    };
    // Bare words are compared whole, without trimming or folding case: "close\n" and "CLOSE" are
    // both unknown words. A JSON message has to parse, name a known action and carry all the
    // members that action needs; a login with a nick but no password is dropped like any other
    // unknown text.
    const IgnoredCase cases[] = {
        {"empty text", nothing, ""},
        {"another case", nothing, "Ready"},
        {"upper case", nothing, "CLOSE"},
        {"space before", nothing, " close"},
        {"line feed after", nothing, "close\n"},
        {"carriage return after", nothing, "min\r"},
        {"unknown word", nothing, "install"},
        {"main while checking", checking, "main"},
        {"main while downloading", downloading, "main"},
        {"main while running", running, "main"},
        {"uninstall while downloading", downloading, "uninstall"},
        {"uninstall while running", running, "uninstall"},
        {"save_codes without codes", nothing, "save_codes"},
        {"copy_codes without codes", nothing, "copy_codes"},
        {"a check from the page", nothing, R"({"do":"check","ticket":"t"})"},
        {"a logout from the page", nothing, R"({"do":"logout","ticket":"t"})"},
        {"a login lacking a member", nothing, R"({"do":"login","nick":"Player"})"},
        {"not JSON", nothing, "{login"},
        {"no do", nothing, R"({"nick":"Player","password":"password1"})"},
    };
    for (const IgnoredCase& c : cases) {
        LauncherFixture fixture;
        c.prepare(fixture.state);
        // The published JSON serves as the snapshot, so one comparison covers all the fields the
        // page can see. Host calls and started tasks do not show in it and are checked on their
        // own below.
        const std::string before = state_json(fixture.state);
        handle_page_message(fixture.state, c.message);
        EXPECT_EQ(state_json(fixture.state), before) << c.name;
        EXPECT_TRUE(fixture.page.calls.empty()) << c.name;
        EXPECT_TRUE(fixture.desktop.calls.empty()) << c.name;
        EXPECT_TRUE(fixture.tasks.bodies.empty()) << c.name;
        EXPECT_FALSE(fixture.state.account.request_pending) << c.name;
    }
}

TEST(HandlePageMessage, WindowWordsGoToTheHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"min", "minimize"},
        {"drag", "drag"},
        {"close", "quit 0"},
    };
    for (const auto& [word, call] : cases) {
        LauncherFixture fixture;
        handle_page_message(fixture.state, word);
        // Comparing the whole list also shows that these words publish nothing, since a published
        // state would add an "eval" call.
        EXPECT_EQ(fixture.page.calls, std::vector<std::string>{call}) << word;
    }
}

TEST(HandlePageMessage, VerifyNeedsAnInstalledReleaseAndNoDownload) {
    // The two refusals have different causes, nothing installed here and a running download below,
    // yet get the same text. Unlike the guarded words above, a refused "verify" does answer the
    // player.
    LauncherFixture idle;
    handle_page_message(idle.state, "verify");
    EXPECT_EQ(idle.state.texts.files_status, nothing_to_verify_text);

    LauncherFixture downloading;
    downloading.state.release.installed = release("1");
    downloading.state.release.downloading = true;
    handle_page_message(downloading.state, "verify");
    EXPECT_EQ(downloading.state.texts.files_status, nothing_to_verify_text);
}

TEST(HandlePageMessage, VerifyStartsAndSaysSo) {
    LauncherFixture fixture;
    fixture.state.release.installed = release("1");
    // A value other than zero, so the check at the end can tell a count that was carried along
    // from one that was left at its default.
    fixture.state.release.file_changes = 3;
    // There is no such folder, so the verification fails for want of a file, whatever size and
    // hash the release names.
    fixture.state.startup.game_folder = "/nonexistent-talus-folder";
    handle_page_message(fixture.state, "verify");
    EXPECT_EQ(fixture.state.texts.files_status, verifying_text);

    // The task started is the verification: run here, it finds no file and
    // says so with the count of file changes it began with.
    ASSERT_EQ(fixture.tasks.bodies.size(), 1u);
    // The body runs on this thread, so its event is in the sink when the call returns.
    fixture.tasks.bodies[0]();
    ASSERT_EQ(fixture.sink->events.size(), 1u);
    // get_if gives null when the event is of another type; the assertion after it ends the test
    // before the pointer is used.
    const auto* verified = std::get_if<talus::launcher::Verified>(&fixture.sink->events[0]);
    ASSERT_NE(verified, nullptr);
    EXPECT_FALSE(verified->ok);
    EXPECT_EQ(verified->file_changes, 3u);
}

// How many tasks each action starts: one for each check, download,
// verification, page request and sign-out it sends, none when it is guarded.
TEST(HandlePageMessage, StartsOneTaskPerRequestItSends) {
    struct Case {
        const char* name;
        std::function<void(LauncherState&)> prepare;
        std::string message;
        // The exact number of tasks, so a request sent twice fails as surely as one not sent.
        // "ready" with a session gives 2, the release check and the ticket check.
        std::size_t starts;
    };
    const auto signed_in = [](LauncherState& s) { s.account.session = talus::launcher::Session{"Player", "t"}; };
    // A known latest release with nothing installed is what turns "main" into an install. Without
    // it the phase is "offline" and the same word starts a release check instead, as the row
    // before shows.
    const auto can_install = [](LauncherState& s) { s.release.latest = release("1"); };
    const auto installed = [](LauncherState& s) { s.release.installed = release("1"); };
    const auto nothing = [](LauncherState&) {};
    const auto pending = [](LauncherState& s) { s.account.request_pending = true; };
    const std::string login = R"({"do":"login","nick":"Player","password":"password1"})";
    const Case cases[] = {
        {"ready, no session: the release check", nothing, "ready", 1},
        {"ready, signed in: and the ticket check", signed_in, "ready", 2},
        {"main, offline: a release check", nothing, "main", 1},
        {"main, install: the download", can_install, "main", 1},
        {"verify, installed", installed, "verify", 1},
        {"verify, nothing installed", nothing, "verify", 0},
        {"logout, signed in: tells the service", signed_in, "logout", 1},
        {"logout, no session", nothing, "logout", 0},
        {"a login", nothing, login, 1},
        {"a login while another is pending", pending, login, 0},
    };
    for (const Case& c : cases) {
        TempFolder folder;  // a sign-out deletes the session file
        LauncherFixture fixture;
        // Has to be set before the message is handled: the fixture's own "session.txt" is a
        // relative path, and a sign-out would then work on a file in the current folder.
        fixture.state.startup.session_file = folder.path() / "session.txt";
        c.prepare(fixture.state);
        handle_page_message(fixture.state, c.message);
        EXPECT_EQ(fixture.tasks.bodies.size(), c.starts) << c.name;
    }
}

TEST(HandlePageMessage, CodesDoneClearsCodesAndNoteEvenWithoutCodes) {
    LauncherFixture with_codes;
    with_codes.state.account.codes = {"A", "B"};
    with_codes.state.texts.codes_note = copied_text;
    handle_page_message(with_codes.state, "codes_done");
    EXPECT_TRUE(with_codes.state.account.codes.empty());
    EXPECT_TRUE(with_codes.state.texts.codes_note.empty());

    LauncherFixture without;
    // A note is left over with no codes to go with it. "save_codes" and "copy_codes" are ignored
    // in that condition, but "codes_done" still has to clear the note.
    without.state.texts.codes_note = "x";
    handle_page_message(without.state, "codes_done");
    EXPECT_TRUE(without.state.texts.codes_note.empty());
}

TEST(HandlePageMessage, CopyCodesPutsTheCodesTextOnTheClipboard) {
    LauncherFixture fixture;
    // The copied text names the account, so the session has to be there as well as the codes.
    fixture.state.account.session = talus::launcher::Session{"Player_1", "ticket"};
    fixture.state.account.codes = {"A"};
    handle_page_message(fixture.state, "copy_codes");
    ASSERT_EQ(fixture.desktop.calls.size(), 1u);
    // Only the heading is compared. It shows that the nick comes from the session and that the
    // line ends with CR LF.
    EXPECT_TRUE(
        fixture.desktop.calls[0].starts_with("clipboard Crumbleton, резервные коды учётной записи Player_1\r\n"));
    EXPECT_EQ(fixture.state.texts.codes_note, copied_text);

    // The second copy must replace the note of the first. It also shows that copying keeps the
    // codes: had they been cleared, the word would be ignored and the note would still be
    // copied_text.
    fixture.desktop.clipboard_works = false;
    handle_page_message(fixture.state, "copy_codes");
    EXPECT_EQ(fixture.state.texts.codes_note, not_copied_text);
}

TEST(HandlePageMessage, LinksOpenTheBuiltInAddresses) {
    LauncherFixture fixture;
    handle_page_message(fixture.state, "site");
    handle_page_message(fixture.state, "telegram");
    // One comparison covers both addresses and their order, and shows that each word opens exactly
    // one of them.
    EXPECT_EQ(fixture.desktop.calls, (std::vector<std::string>{std::string("open ") + talus::settings::site_url,
                                                               std::string("open ") + talus::settings::telegram_url}));
}

TEST(HandlePageMessage, AccountRequestWhileBusyIsDropped) {
    LauncherFixture fixture;
    fixture.state.account.request_pending = true;
    // A marker text: a dropped request may neither clear the error on show nor put its own in
    // place of it.
    fixture.state.texts.account_error = "kept";
    handle_page_message(fixture.state, R"({"do":"login","nick":"Player","password":"password1"})");
    EXPECT_EQ(fixture.state.texts.account_error, "kept");
}

}  // namespace
