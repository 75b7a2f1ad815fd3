#include "src/page_actions.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "launcher_fixture.hpp"
#include "src/local_actions.hpp"
#include "src/state_json.hpp"
#include "talus/build_settings.hpp"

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

// Messages that must change nothing at all: no field, no host call, no task.
struct IgnoredCase {
    const char* name;
    std::function<void(LauncherState&)> prepare;
    std::string message;
};

TEST(HandlePageMessage, IgnoresWhatIsNotAnActionOrIsGuarded) {
    const auto nothing = [](LauncherState&) {};
    const auto checking = [](LauncherState& s) { s.checking = true; };
    const auto downloading = [](LauncherState& s) {
        s.downloading = true;
        s.installed = release("1");
        s.latest = release("2");
    };
    const auto running = [](LauncherState& s) {
        s.running = true;
        s.installed = release("1");
        s.latest = release("1");
    };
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
        const std::string before = state_json(fixture.state);
        handle_page_message(fixture.state, c.message);
        EXPECT_EQ(state_json(fixture.state), before) << c.name;
        EXPECT_TRUE(fixture.page.calls.empty()) << c.name;
        EXPECT_TRUE(fixture.desktop.calls.empty()) << c.name;
        EXPECT_EQ(fixture.sink->count(), 0u) << c.name;
        EXPECT_FALSE(fixture.state.busy) << c.name;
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
        EXPECT_EQ(fixture.page.calls, std::vector<std::string>{call}) << word;
    }
}

TEST(HandlePageMessage, VerifyNeedsAnInstalledReleaseAndNoDownload) {
    LauncherFixture idle;
    handle_page_message(idle.state, "verify");
    EXPECT_EQ(idle.state.verify, nothing_to_verify_text);

    LauncherFixture downloading;
    downloading.state.installed = release("1");
    downloading.state.downloading = true;
    handle_page_message(downloading.state, "verify");
    EXPECT_EQ(downloading.state.verify, nothing_to_verify_text);
}

TEST(HandlePageMessage, VerifyStartsAndSaysSo) {
    LauncherFixture fixture;
    fixture.state.installed = release("1");
    fixture.state.game_folder = "/nonexistent-talus-folder";
    handle_page_message(fixture.state, "verify");
    EXPECT_EQ(fixture.state.verify, verifying_text);
}

TEST(HandlePageMessage, CodesDoneClearsCodesAndNoteEvenWithoutCodes) {
    LauncherFixture with_codes;
    with_codes.state.codes = {"A", "B"};
    with_codes.state.note = copied_text;
    handle_page_message(with_codes.state, "codes_done");
    EXPECT_TRUE(with_codes.state.codes.empty());
    EXPECT_TRUE(with_codes.state.note.empty());

    LauncherFixture without;
    without.state.note = "x";
    handle_page_message(without.state, "codes_done");
    EXPECT_TRUE(without.state.note.empty());
}

TEST(HandlePageMessage, CopyCodesPutsTheCodesTextOnTheClipboard) {
    LauncherFixture fixture;
    fixture.state.nick = "Player_1";
    fixture.state.codes = {"A"};
    handle_page_message(fixture.state, "copy_codes");
    ASSERT_EQ(fixture.desktop.calls.size(), 1u);
    EXPECT_TRUE(
        fixture.desktop.calls[0].starts_with("clipboard Crumbleton, резервные коды учётной записи Player_1\r\n"));
    EXPECT_EQ(fixture.state.note, copied_text);

    fixture.desktop.clipboard_works = false;
    handle_page_message(fixture.state, "copy_codes");
    EXPECT_EQ(fixture.state.note, not_copied_text);
}

TEST(HandlePageMessage, LinksOpenTheBuiltInAddresses) {
    LauncherFixture fixture;
    handle_page_message(fixture.state, "site");
    handle_page_message(fixture.state, "telegram");
    EXPECT_EQ(fixture.desktop.calls, (std::vector<std::string>{std::string("open ") + talus::settings::site_url,
                                                               std::string("open ") + talus::settings::telegram_url}));
}

TEST(HandlePageMessage, AccountRequestWithoutAKeyIsDropped) {
    LauncherFixture fixture;
    fixture.state.account_key.reset();
    handle_page_message(fixture.state, R"({"do":"login","nick":"Player","password":"password1"})");
    EXPECT_FALSE(fixture.state.busy);
}

TEST(HandlePageMessage, AccountRequestWhileBusyIsDropped) {
    LauncherFixture fixture;
    fixture.state.busy = true;
    fixture.state.error = "kept";
    handle_page_message(fixture.state, R"({"do":"login","nick":"Player","password":"password1"})");
    EXPECT_EQ(fixture.state.error, "kept");
}

}  // namespace
