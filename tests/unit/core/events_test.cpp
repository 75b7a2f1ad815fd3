/*
 * Hands results of background work, such as release checks, verifications, downloads and account
 * answers, straight to handle_event and checks what they change. A test first puts LauncherState
 * into the condition that should hold when the result arrives, then reads the state, the calls
 * recorded by the fixture's page and, for accounts, the session file. Late results are a recurring
 * concern: a verification counts only while file_changes is still the number it started with, and
 * a session check only while its ticket is still the one held. Sign-out and the window events are
 * tested by direct calls instead.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "launcher_fixture.hpp"
#include "server/src/account/call_account.hpp"
#include "src/account_actions.hpp"
#include "src/event_handler.hpp"
#include "src/lib/server_connection.hpp"
#include "src/page_actions.hpp"
#include "src/release_actions.hpp"
#include "src/session_file.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace talus::launcher;
using talus::connection_lost_text;
using talus::server_unreachable_text;
using talus::account::Error;
using talus::account::Ok;
using talus::testing::held_ticket;
using talus::testing::LauncherFixture;
using talus::testing::release;
using talus::testing::signed_in_nick;
using talus::testing::TempFolder;

// Checked and Installed both carry this type on success, so one helper serves both; the second
// member is left empty.
talus::FetchedRelease fetched(std::string version) { return {release(std::move(version)), {}}; }

TEST(Checked, ARelease) {
    LauncherFixture fixture;
    // Set as it would be during a check, so that the handler's clearing of it can be seen.
    fixture.state.release.checking = true;
    handle_event(fixture.state, Checked{fetched("2"), true});
    EXPECT_FALSE(fixture.state.release.checking);
    EXPECT_EQ(fixture.state.release.online, true);
    EXPECT_EQ(fixture.state.release.latest->version, "2");
    EXPECT_EQ(fixture.page.calls.size(), 1u);  // published once
}

// The error text shows only while nothing is installed; a failed check keeps
// an earlier latest release (and with it the total).
TEST(Checked, AnErrorText) {
    struct Case {
        bool installed;
        bool reached;
        std::string_view message;
    };
    // Only installed decides whether the text appears, while reached goes into online and nowhere
    // else. In the second row the server was reached, yet the text still shows because nothing is
    // installed.
    const Case cases[] = {
        {false, false, server_unreachable_text},
        {false, true, server_unreachable_text},
        {true, false, ""},
        {true, true, ""},
    };
    for (const Case& c : cases) {
        LauncherFixture fixture;
        if (c.installed) fixture.state.release.installed = release("1");
        // An earlier release is put in place so that a failed check which erased it would be
        // noticed.
        fixture.state.release.latest = release("0");
        fixture.state.release.checking = true;
        handle_event(fixture.state, Checked{std::unexpected(std::string(server_unreachable_text)), c.reached});
        EXPECT_FALSE(fixture.state.release.checking);
        EXPECT_EQ(fixture.state.release.online, c.reached);
        EXPECT_EQ(fixture.state.texts.game_status, c.message);
        EXPECT_EQ(fixture.state.release.latest->version, "0");
    }
}

TEST(Verified, SetsRepairAndTheText) {
    LauncherFixture fixture;
    handle_event(fixture.state, Verified{false});
    EXPECT_TRUE(fixture.state.release.needs_repair);
    EXPECT_EQ(fixture.state.texts.files_status, mismatch_text);
    // A good result must undo both effects of the bad one before it, the repair flag and the text.
    handle_event(fixture.state, Verified{true});
    EXPECT_FALSE(fixture.state.release.needs_repair);
    EXPECT_EQ(fixture.state.texts.files_status, verified_text);
}

// A result about a file that an install or an uninstall replaced since the
// verification began is dropped: it would describe a file no longer there.
TEST(Verified, AResultAboutAReplacedFileIsDropped) {
    struct Case {
        const char* name;
        // The cases capture nothing, so their lambdas convert to a plain function pointer.
        void (*between)(LauncherState&);  // what happens while it runs
        bool shown;
    };
    // A successful install and an uninstall change the file, so the older result no longer
    // applies. A failed install leaves the file as it was, and the result is still shown.
    const Case cases[] = {
        {"nothing", [](LauncherState&) {}, true},
        {"an install",
         [](LauncherState& state) {
             state.release.downloading = true;
             handle_event(state, Installed{fetched("2")});
         },
         false},
        {"a failed install",
         [](LauncherState& state) {
             state.release.downloading = true;
             handle_event(state, Installed{std::unexpected(std::string(connection_lost_text))});
         },
         true},
        {"an uninstall", [](LauncherState& state) { handle_page_message(state, "uninstall"); }, false},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        LauncherFixture fixture;
        // Points the game folder at a temporary one before the page messages are handled, since
        // verify and uninstall concern the files of the game.
        fixture.state.startup.game_folder = folder.path();
        fixture.state.release.installed = release("1");
        fixture.state.watch.page_ready = true;
        handle_page_message(fixture.state, "verify");
        // Read after "verify" and before the interruption: this is the number a verification
        // started now would bring back with its result.
        const std::uint64_t started = fixture.state.release.file_changes;
        c.between(fixture.state);
        // Taken after the interruption because that may change the text itself, as a successful
        // install does by clearing it. A dropped result must leave this later text alone.
        const std::string before = fixture.state.texts.files_status;
        // The result is a mismatch because that is the one that visibly sets needs_repair; a match
        // would leave the flag false whether dropped or not.
        handle_event(fixture.state, Verified{false, started});
        EXPECT_EQ(fixture.state.release.needs_repair, c.shown) << c.name;
        EXPECT_EQ(fixture.state.texts.files_status, c.shown ? mismatch_text : before) << c.name;
    }
}

// After a repair the settings tab no longer says the files differ.
TEST(Installed, SuccessClearsTheVerificationResult) {
    LauncherFixture fixture;
    fixture.state.release.installed = release("1");
    handle_event(fixture.state, Verified{false});
    ASSERT_TRUE(fixture.state.release.needs_repair);
    fixture.state.release.downloading = true;
    handle_event(fixture.state, Installed{fetched("1")});
    EXPECT_EQ(fixture.state.texts.files_status, "");
    EXPECT_FALSE(fixture.state.release.needs_repair);

    // A failure keeps what the last verification said: the file is the same.
    handle_event(fixture.state, Verified{false, fixture.state.release.file_changes});
    // A successful install moves file_changes, which is why the result above is given the current
    // number; with an older one it would be dropped.
    fixture.state.release.downloading = true;
    handle_event(fixture.state, Installed{std::unexpected(std::string(connection_lost_text))});
    EXPECT_EQ(fixture.state.texts.files_status, mismatch_text);
    EXPECT_TRUE(fixture.state.release.needs_repair);
}

// A build published between the check and the download: the total is that
// of what arrives, from the download's first publication on.
TEST(DownloadBegun, TheArrivingBuildBecomesLatestBeforeAnyProgress) {
    LauncherFixture fixture;
    // The old total differs from the new one, so a page still showing 600000 would be caught.
    fixture.state.release.latest = release("1", 600'000);
    fixture.state.release.downloading = true;
    handle_event(fixture.state, DownloadBegun{release("2", 146'600'000)});
    EXPECT_EQ(fixture.state.release.latest, release("2", 146'600'000));
    // Exactly one publication is expected, and it must already hold the new total along with the
    // phase; no earlier call may show the download against the old size.
    ASSERT_EQ(fixture.page.calls.size(), 1U);
    EXPECT_NE(fixture.page.calls[0].find(R"("total":146600000)"), std::string::npos) << fixture.page.calls[0];
    EXPECT_NE(fixture.page.calls[0].find(R"("phase":"downloading")"), std::string::npos) << fixture.page.calls[0];
}

TEST(Installed, SuccessMakesTheReleaseInstalledAndLatest) {
    LauncherFixture fixture;
    fixture.state.release.downloading = true;
    fixture.state.release.needs_repair = true;
    // The two values are the bytes received so far and the speed, stored as they arrive.
    handle_event(fixture.state, Progress{5, 2.5});
    EXPECT_EQ(fixture.state.release.downloaded_bytes, 5u);
    EXPECT_EQ(fixture.state.release.download_speed, 2.5);
    handle_event(fixture.state, Installed{fetched("3")});
    EXPECT_FALSE(fixture.state.release.downloading);
    EXPECT_FALSE(fixture.state.release.needs_repair);
    // Nothing set this beforehand: a finished download is itself proof that the server was
    // reached.
    EXPECT_EQ(fixture.state.release.online, true);
    // Compares the whole releases, not just the versions, since both must come from the build that
    // arrived.
    EXPECT_EQ(fixture.state.release.installed, fixture.state.release.latest);
    EXPECT_EQ(fixture.state.release.installed->version, "3");
}

TEST(Installed, FailureKeepsEverythingButTheFlagAndShowsTheText) {
    LauncherFixture fixture;
    fixture.state.release.downloading = true;
    fixture.state.release.installed = release("1");
    fixture.state.release.latest = release("2");
    // The flag and the two counters get values other than their resting ones, so that a reset by
    // the failure path would show.
    fixture.state.release.needs_repair = true;
    fixture.state.release.downloaded_bytes = 7;
    fixture.state.release.download_speed = 3.0;
    handle_event(fixture.state, Installed{std::unexpected(std::string(connection_lost_text))});
    EXPECT_FALSE(fixture.state.release.downloading);
    EXPECT_EQ(fixture.state.texts.game_status, connection_lost_text);
    EXPECT_EQ(fixture.state.release.installed->version, "1");
    EXPECT_EQ(fixture.state.release.latest->version, "2");
    EXPECT_TRUE(fixture.state.release.needs_repair);
    EXPECT_EQ(fixture.state.release.downloaded_bytes, 7u);
    EXPECT_EQ(fixture.state.release.download_speed, 3.0);
    // online has three states: unknown, reached and not reached. A failed install must leave it
    // unknown, so the test asks has_value() and would also fail on a stored false.
    EXPECT_FALSE(fixture.state.release.online.has_value());
}

TEST(GameExited, ClearsRunningOnly) {
    LauncherFixture fixture;
    fixture.state.release.game_running = true;
    handle_event(fixture.state, GameExited{});
    EXPECT_FALSE(fixture.state.release.game_running);
    EXPECT_EQ(fixture.page.calls.size(), 1u);  // the window is not restored
}

// Adds a session path inside a temporary folder and starts with a request pending, the condition
// in which an AccountReply arrives. Tests of other events clear that flag first.
struct AccountFixture : LauncherFixture {
    TempFolder folder;
    AccountFixture() {
        // The TALUS folder is not created here, so a save succeeds only if it creates the folder
        // itself.
        state.startup.session_file = folder.path() / "TALUS" / "session.txt";
        state.account.request_pending = true;
    }
    // Binary mode keeps line ends as written. A missing file gives an empty string, so this cannot
    // tell a missing file from an empty one.
    std::string session_file() const {
        std::ifstream in(state.startup.session_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(AccountReply, FailuresShowTheTextAndKeepTheSession) {
    // The two ways to fail: no answer from the service, and an answer that refuses. Both are
    // handled alike, apart from where the text comes from.
    const std::expected<talus::account::Response, std::string> results[] = {
        std::unexpected(std::string(talus::account::server_not_answering_text)),
        talus::account::Response(Error{"Неверный ник или пароль"}),
    };
    for (const auto& result : results) {
        AccountFixture fixture;
        fixture.state.account.session = Session{"Old", "old"};
        handle_event(fixture.state, AccountReply{result});
        EXPECT_FALSE(fixture.state.account.request_pending);
        // A failed reply counts as an answer too, unlike a session check, which leaves the count
        // at 0.
        EXPECT_EQ(fixture.state.account.answers, 1u);
        EXPECT_EQ(fixture.state.texts.account_error, result ? std::get<Error>(*result).text : result.error());
        EXPECT_EQ(signed_in_nick(fixture.state), "Old");
        EXPECT_EQ(held_ticket(fixture.state), "old");
    }
}

TEST(AccountReply, OkSignsInAndSavesTheSession) {
    AccountFixture fixture;
    // Leftovers from an earlier sign-in; the new reply must clear the note and replace the codes.
    fixture.state.texts.codes_note = "old note";
    fixture.state.account.codes = {"OLD"};
    handle_event(fixture.state, AccountReply{Ok{"Игрок", "ticket1", {"AAAA-BBBB", "CCCC-DDDD"}}});
    EXPECT_EQ(fixture.state.account.answers, 1u);
    EXPECT_EQ(signed_in_nick(fixture.state), "Игрок");
    EXPECT_EQ(held_ticket(fixture.state), "ticket1");
    EXPECT_EQ(fixture.state.account.codes, (std::vector<std::string>{"AAAA-BBBB", "CCCC-DDDD"}));
    EXPECT_TRUE(fixture.state.texts.codes_note.empty());
    EXPECT_TRUE(fixture.state.texts.game_status.empty());
    // The file holds the nick and the ticket, each ended by a newline. The codes are kept in
    // memory only.
    EXPECT_EQ(fixture.session_file(), "Игрок\nticket1\n");

    // A later sign-in without codes clears the ones shown.
    handle_event(fixture.state, AccountReply{Ok{"Игрок", "ticket2", {}}});
    EXPECT_TRUE(fixture.state.account.codes.empty());
    // The second sign-in replaces the file's contents; appending would leave four lines.
    EXPECT_EQ(fixture.session_file(), "Игрок\nticket2\n");
}

TEST(AccountReply, OkWhoseSessionCannotBeSavedStillSignsIn) {
    AccountFixture fixture;
    // An ordinary file takes the folder's name, so the folder cannot be created and the save
    // fails. The temporary stream closes at the end of the statement, before the reply is handled.
    std::ofstream(fixture.folder.path() / "TALUS") << "a file where the folder should be";
    handle_event(fixture.state, AccountReply{Ok{"Player", "t", {}}});
    EXPECT_EQ(signed_in_nick(fixture.state), "Player");
    // Only the fixed opening and the "(os error " part are checked, because the number and wording
    // after them depend on the system.
    EXPECT_TRUE(fixture.state.texts.game_status.starts_with(session_not_saved_text)) << fixture.state.texts.game_status;
    EXPECT_NE(fixture.state.texts.game_status.find("(os error "), std::string::npos) << fixture.state.texts.game_status;
}

TEST(SessionChecked, OnlyForTheTicketStillHeld) {
    // An empty ticket_now means the user signed out while the check ran. The checked ticket is "t"
    // in each row, so "other" stands for a newer sign-in.
    struct Case {
        const char* name;
        std::optional<std::string> ticket_now;
        std::expected<talus::account::Response, std::string> result;
        bool signed_in_after;
        const char* nick_after;
    };
    const Case cases[] = {
        {"signed out meanwhile", std::nullopt, talus::account::Response(Ok{"New", "x", {}}), false, ""},
        {"signed in again meanwhile", "other", talus::account::Response(Error{"no"}), true, "Player"},
        {"service unreachable", "t", std::unexpected(std::string(talus::account::server_not_answering_text)), true,
         "Player"},
        {"refused", "t", talus::account::Response(Error{"Вход устарел"}), false, ""},
        {"accepted, another spelling", "t", talus::account::Response(Ok{"PLAYER", "new-ticket", {"C"}}), true,
         "PLAYER"},
    };
    for (const Case& c : cases) {
        AccountFixture fixture;
        fixture.state.account.request_pending = false;
        // A file is written even for the signed-out row, where "t" is used. Having it there
        // beforehand makes a rewrite or a removal visible.
        ASSERT_TRUE(save_session(fixture.state.startup.session_file, "Player", c.ticket_now.value_or("t")));
        if (c.ticket_now) {
            fixture.state.account.session = Session{"Player", *c.ticket_now};
        }
        // When the ticket is still held, only a refusal ends the session. An unreachable service
        // proves nothing about the ticket, so the user stays signed in.
        handle_event(fixture.state, SessionChecked{"t", c.result});
        EXPECT_EQ(signed_in_nick(fixture.state).has_value(), c.signed_in_after) << c.name;
        EXPECT_EQ(held_ticket(fixture.state).has_value(), c.signed_in_after) << c.name;
        if (c.signed_in_after) {
            EXPECT_EQ(*signed_in_nick(fixture.state), c.nick_after) << c.name;
            // In the "another spelling" row the reply offers "new-ticket" and a code, but only the
            // nick PLAYER is taken from it.
            EXPECT_EQ(*held_ticket(fixture.state), *c.ticket_now) << c.name;  // the checked ticket stays
            EXPECT_TRUE(fixture.state.account.codes.empty()) << c.name;
            // The file is not rewritten by a check.
            EXPECT_EQ(fixture.session_file(), "Player\n" + *c.ticket_now + "\n") << c.name;
        }
        // Comparing through string_view checks the characters; == on two const char* would compare
        // addresses. A refusal also removes the file, so the dead ticket is not left on disk.
        if (std::string_view(c.name) == "refused") {
            EXPECT_FALSE(std::filesystem::exists(fixture.state.startup.session_file)) << c.name;
        }
        EXPECT_EQ(fixture.state.account.answers, 0u) << c.name;
    }
}

TEST(SignOut, WithoutATicketClearsTheLocalFieldsAndSendsNothing) {
    AccountFixture fixture;
    // Clears the pending request that AccountFixture sets, so sign_out starts from an idle account
    // with no session.
    fixture.state.account.request_pending = false;
    fixture.state.account.codes = {"A"};
    fixture.state.texts.account_error = "e";
    fixture.state.texts.codes_note = "n";
    sign_out(fixture.state);
    EXPECT_FALSE(signed_in_nick(fixture.state));
    EXPECT_TRUE(fixture.state.account.codes.empty());
    EXPECT_TRUE(fixture.state.texts.account_error.empty());
    EXPECT_TRUE(fixture.state.texts.codes_note.empty());
}

TEST(WindowEvents, ResizeShowsOrHidesThePageAndCloseQuits) {
    LauncherFixture fixture;
    LauncherHandler handler(fixture.state);
    // Both resize calls get the same instant, so the outcome does not rest on time passing between
    // them.
    const auto now = std::chrono::steady_clock::now();
    handler.handle_window_resized(true, now);
    handler.handle_window_resized(false, now);
    handler.handle_close_request();
    // The first argument of handle_window_resized is the opposite of visibility: true hides the
    // page and false shows it. Comparing the whole list also rules out extra calls and a different
    // order.
    EXPECT_EQ(fixture.page.calls, (std::vector<std::string>{"page-visible false", "page-visible true", "quit 0"}));
}

}  // namespace
