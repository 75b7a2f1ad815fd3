#include <gtest/gtest.h>

#include <fstream>

#include "launcher_fixture.hpp"
#include "server/src/account/call_account.hpp"
#include "src/event_handler.hpp"
#include "src/lib/server_connection.hpp"
#include "src/page_actions.hpp"
#include "src/session.hpp"
#include "src/tasks.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace talus::launcher;
using talus::connection_lost_text;
using talus::server_unreachable_text;
using talus::account::Error;
using talus::account::Ok;
using talus::testing::LauncherFixture;
using talus::testing::release;
using talus::testing::TempFolder;

talus::FetchedRelease fetched(std::string version) { return {release(std::move(version)), {}}; }

TEST(Checked, ARelease) {
    LauncherFixture fixture;
    fixture.state.checking = true;
    handle_event(fixture.state, Checked{fetched("2"), true});
    EXPECT_FALSE(fixture.state.checking);
    EXPECT_EQ(fixture.state.online, true);
    EXPECT_EQ(fixture.state.latest->version, "2");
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
    const Case cases[] = {
        {false, false, server_unreachable_text},
        {false, true, server_unreachable_text},
        {true, false, ""},
        {true, true, ""},
    };
    for (const Case& c : cases) {
        LauncherFixture fixture;
        if (c.installed) fixture.state.installed = release("1");
        fixture.state.latest = release("0");
        fixture.state.checking = true;
        handle_event(fixture.state, Checked{std::unexpected(std::string(server_unreachable_text)), c.reached});
        EXPECT_FALSE(fixture.state.checking);
        EXPECT_EQ(fixture.state.online, c.reached);
        EXPECT_EQ(fixture.state.message, c.message);
        EXPECT_EQ(fixture.state.latest->version, "0");
    }
}

TEST(Verified, SetsRepairAndTheText) {
    LauncherFixture fixture;
    handle_event(fixture.state, Verified{false});
    EXPECT_TRUE(fixture.state.repair);
    EXPECT_EQ(fixture.state.verify, mismatch_text);
    handle_event(fixture.state, Verified{true});
    EXPECT_FALSE(fixture.state.repair);
    EXPECT_EQ(fixture.state.verify, verified_text);
}

// A result about a file that an install or an uninstall replaced since the
// verification began is dropped: it would describe a file no longer there.
TEST(Verified, AResultAboutAReplacedFileIsDropped) {
    struct Case {
        const char* name;
        void (*between)(LauncherState&);  // what happens while it runs
        bool shown;
    };
    const Case cases[] = {
        {"nothing", [](LauncherState&) {}, true},
        {"an install",
         [](LauncherState& state) {
             state.downloading = true;
             handle_event(state, Installed{fetched("2")});
         },
         false},
        {"a failed install",
         [](LauncherState& state) {
             state.downloading = true;
             handle_event(state, Installed{std::unexpected(std::string(connection_lost_text))});
         },
         true},
        {"an uninstall", [](LauncherState& state) { handle_page_message(state, "uninstall"); }, false},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        LauncherFixture fixture;
        fixture.state.game_folder = folder.path();
        fixture.state.installed = release("1");
        fixture.state.page_ready = true;
        handle_page_message(fixture.state, "verify");
        const std::uint64_t started = fixture.state.file_changes;
        c.between(fixture.state);
        const std::string before = fixture.state.verify;
        handle_event(fixture.state, Verified{false, started});
        EXPECT_EQ(fixture.state.repair, c.shown) << c.name;
        EXPECT_EQ(fixture.state.verify, c.shown ? mismatch_text : before) << c.name;
    }
}

// After a repair the settings tab no longer says the files differ.
TEST(Installed, SuccessClearsTheVerificationResult) {
    LauncherFixture fixture;
    fixture.state.installed = release("1");
    handle_event(fixture.state, Verified{false});
    ASSERT_TRUE(fixture.state.repair);
    fixture.state.downloading = true;
    handle_event(fixture.state, Installed{fetched("1")});
    EXPECT_EQ(fixture.state.verify, "");
    EXPECT_FALSE(fixture.state.repair);

    // A failure keeps what the last verification said: the file is the same.
    handle_event(fixture.state, Verified{false, fixture.state.file_changes});
    fixture.state.downloading = true;
    handle_event(fixture.state, Installed{std::unexpected(std::string(connection_lost_text))});
    EXPECT_EQ(fixture.state.verify, mismatch_text);
    EXPECT_TRUE(fixture.state.repair);
}

// A build published between the check and the download: the total is that
// of what arrives, from the download's first publication on.
TEST(DownloadBegun, TheArrivingBuildBecomesLatestBeforeAnyProgress) {
    LauncherFixture fixture;
    fixture.state.latest = release("1", 600'000);
    fixture.state.downloading = true;
    handle_event(fixture.state, DownloadBegun{release("2", 146'600'000)});
    EXPECT_EQ(fixture.state.latest, release("2", 146'600'000));
    ASSERT_EQ(fixture.page.calls.size(), 1U);
    EXPECT_NE(fixture.page.calls[0].find(R"("total":146600000)"), std::string::npos) << fixture.page.calls[0];
    EXPECT_NE(fixture.page.calls[0].find(R"("phase":"downloading")"), std::string::npos) << fixture.page.calls[0];
}

TEST(Installed, SuccessMakesTheReleaseInstalledAndLatest) {
    LauncherFixture fixture;
    fixture.state.downloading = true;
    fixture.state.repair = true;
    handle_event(fixture.state, Progress{5, 2.5});
    EXPECT_EQ(fixture.state.done, 5u);
    EXPECT_EQ(fixture.state.speed, 2.5);
    handle_event(fixture.state, Installed{fetched("3")});
    EXPECT_FALSE(fixture.state.downloading);
    EXPECT_FALSE(fixture.state.repair);
    EXPECT_EQ(fixture.state.online, true);
    EXPECT_EQ(fixture.state.installed, fixture.state.latest);
    EXPECT_EQ(fixture.state.installed->version, "3");
}

TEST(Installed, FailureKeepsEverythingButTheFlagAndShowsTheText) {
    LauncherFixture fixture;
    fixture.state.downloading = true;
    fixture.state.installed = release("1");
    fixture.state.latest = release("2");
    fixture.state.repair = true;
    fixture.state.done = 7;
    fixture.state.speed = 3.0;
    handle_event(fixture.state, Installed{std::unexpected(std::string(connection_lost_text))});
    EXPECT_FALSE(fixture.state.downloading);
    EXPECT_EQ(fixture.state.message, connection_lost_text);
    EXPECT_EQ(fixture.state.installed->version, "1");
    EXPECT_EQ(fixture.state.latest->version, "2");
    EXPECT_TRUE(fixture.state.repair);
    EXPECT_EQ(fixture.state.done, 7u);
    EXPECT_EQ(fixture.state.speed, 3.0);
    EXPECT_FALSE(fixture.state.online.has_value());
}

TEST(GameExited, ClearsRunningOnly) {
    LauncherFixture fixture;
    fixture.state.running = true;
    handle_event(fixture.state, GameExited{});
    EXPECT_FALSE(fixture.state.running);
    EXPECT_EQ(fixture.page.calls.size(), 1u);  // the window is not restored
}

struct AccountFixture : LauncherFixture {
    TempFolder folder;
    AccountFixture() {
        state.session_file = folder.path() / "TALUS" / "session.txt";
        state.busy = true;
    }
    std::string session_file() const {
        std::ifstream in(state.session_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(AccountReply, FailuresShowTheTextAndKeepTheSession) {
    const std::expected<talus::account::Response, std::string> results[] = {
        std::unexpected(std::string(talus::account::server_not_answering_text)),
        talus::account::Response(Error{"Неверный ник или пароль"}),
    };
    for (const auto& result : results) {
        AccountFixture fixture;
        fixture.state.nick = "Old";
        fixture.state.ticket = "old";
        handle_event(fixture.state, AccountReply{result});
        EXPECT_FALSE(fixture.state.busy);
        EXPECT_EQ(fixture.state.answers, 1u);
        EXPECT_EQ(fixture.state.error, result ? std::get<Error>(*result).text : result.error());
        EXPECT_EQ(fixture.state.nick, "Old");
        EXPECT_EQ(fixture.state.ticket, "old");
    }
}

TEST(AccountReply, OkSignsInAndSavesTheSession) {
    AccountFixture fixture;
    fixture.state.note = "old note";
    fixture.state.codes = {"OLD"};
    handle_event(fixture.state, AccountReply{Ok{"Игрок", "ticket1", {"AAAA-BBBB", "CCCC-DDDD"}}});
    EXPECT_EQ(fixture.state.answers, 1u);
    EXPECT_EQ(fixture.state.nick, "Игрок");
    EXPECT_EQ(fixture.state.ticket, "ticket1");
    EXPECT_EQ(fixture.state.codes, (std::vector<std::string>{"AAAA-BBBB", "CCCC-DDDD"}));
    EXPECT_TRUE(fixture.state.note.empty());
    EXPECT_TRUE(fixture.state.message.empty());
    EXPECT_EQ(fixture.session_file(), "Игрок\nticket1\n");

    // A later sign-in without codes clears the ones shown.
    handle_event(fixture.state, AccountReply{Ok{"Игрок", "ticket2", {}}});
    EXPECT_TRUE(fixture.state.codes.empty());
    EXPECT_EQ(fixture.session_file(), "Игрок\nticket2\n");
}

TEST(AccountReply, OkWhoseSessionCannotBeSavedStillSignsIn) {
    AccountFixture fixture;
    std::ofstream(fixture.folder.path() / "TALUS") << "a file where the folder should be";
    handle_event(fixture.state, AccountReply{Ok{"Player", "t", {}}});
    EXPECT_EQ(fixture.state.nick, "Player");
    EXPECT_TRUE(fixture.state.message.starts_with(session_not_saved_text)) << fixture.state.message;
    EXPECT_NE(fixture.state.message.find("(os error "), std::string::npos) << fixture.state.message;
}

TEST(SessionChecked, OnlyForTheTicketStillHeld) {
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
        fixture.state.busy = false;
        ASSERT_TRUE(save_session(fixture.state.session_file, "Player", c.ticket_now.value_or("t")));
        if (c.ticket_now) {
            fixture.state.nick = "Player";
            fixture.state.ticket = c.ticket_now;
        }
        handle_event(fixture.state, SessionChecked{"t", c.result});
        EXPECT_EQ(fixture.state.nick.has_value(), c.signed_in_after) << c.name;
        EXPECT_EQ(fixture.state.ticket.has_value(), c.signed_in_after) << c.name;
        if (c.signed_in_after) {
            EXPECT_EQ(*fixture.state.nick, c.nick_after) << c.name;
            EXPECT_EQ(*fixture.state.ticket, *c.ticket_now) << c.name;  // the checked ticket stays
            EXPECT_TRUE(fixture.state.codes.empty()) << c.name;
            // The file is not rewritten by a check.
            EXPECT_EQ(fixture.session_file(), "Player\n" + *c.ticket_now + "\n") << c.name;
        }
        if (std::string_view(c.name) == "refused") {
            EXPECT_FALSE(std::filesystem::exists(fixture.state.session_file)) << c.name;
        }
        EXPECT_EQ(fixture.state.answers, 0u) << c.name;
    }
}

TEST(SignOut, WithoutATicketClearsTheLocalFieldsAndSendsNothing) {
    AccountFixture fixture;
    fixture.state.busy = false;
    fixture.state.codes = {"A"};
    fixture.state.error = "e";
    fixture.state.note = "n";
    sign_out(fixture.state);
    EXPECT_FALSE(fixture.state.nick);
    EXPECT_TRUE(fixture.state.codes.empty());
    EXPECT_TRUE(fixture.state.error.empty());
    EXPECT_TRUE(fixture.state.note.empty());
}

TEST(WindowEvents, ResizeShowsOrHidesThePageAndCloseQuits) {
    LauncherFixture fixture;
    LauncherHandler handler(fixture.state);
    const auto now = std::chrono::steady_clock::now();
    handler.handle_window_resized(true, now);
    handler.handle_window_resized(false, now);
    handler.handle_close_request();
    EXPECT_EQ(fixture.page.calls, (std::vector<std::string>{"page-visible false", "page-visible true", "quit 0"}));
}

}  // namespace
