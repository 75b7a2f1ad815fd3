/*
 * Pins down the text the page receives, byte for byte: keys in byte order at each level, no
 * spaces, and fixed forms for numbers and strings. state_json reads the launcher's state and works
 * out some values from it, such as the phase and the total. publish_state wraps the same text in a
 * script call and hands it to the page host, where the recording page keeps it.
 */
#include "src/state_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "launcher_fixture.hpp"
#include "system_answers.hpp"

namespace {

using talus::launcher::publish_state;
using talus::launcher::state_json;
using talus::testing::LauncherFixture;

// The first state after "ready" with nothing installed, no saved session and
// the game folder C:\Games\TALUS, as the page expects it byte for byte.
TEST(StateJson, FirstStateAfterReady) {
    LauncherFixture fixture;
    fixture.state.startup.game_folder = "C:\\Games\\TALUS";
    fixture.state.release.checking = true;
    // Values that are absent, here the nick, both releases and online, are written as null and
    // their keys stay. The phase is "checking" because the flag is set and nothing is installed.
    // Each backslash of the path is doubled, as JSON requires.
    EXPECT_EQ(state_json(fixture.state),
              R"({"account":{"answers":0,"busy":false,"codes":[],"error":"","nick":null,"note":"","on":true},)"
              R"("done":0,"installed":null,"latest":null,"launcher":"0.1.0","message":"","online":null,)"
              R"("path":"C:\\Games\\TALUS","phase":"checking","speed":0.0,"total":0,"verify":""})");
}

TEST(StateJson, EveryFieldInByteOrder) {
    LauncherFixture fixture;
    auto& state = fixture.state;
    state.startup.game_folder = "/games/talus";
    // Release lists version, size, hash and notes in that order, but the JSON sorts them as notes,
    // sha256, size, version.
    state.release.installed = talus::Release{"2026.01.01.0900", 5, "ab", {"old"}};
    state.release.latest = talus::Release{"2026.02.01.0900", 524288000, "cd", {"новое", "second"}};
    // The second value is the ticket. It must not reach the page, and the comparison of the whole
    // text would show it if it did.
    state.account.session = talus::launcher::Session{"Игрок", "not published"};
    state.account.request_pending = true;
    // The largest 32-bit unsigned value, which would come out as -1 if it passed through a signed
    // type of that width.
    state.account.answers = 4294967295u;
    state.texts.account_error = "e";
    state.account.codes = {"AAAA-BBBB", "CCCC-DDDD"};
    state.texts.codes_note = "n";
    // The largest 64-bit unsigned value. A double cannot hold it exactly and would turn it into
    // 18446744073709551616.
    state.release.downloaded_bytes = 18446744073709551615u;
    state.release.download_speed = 1234.5;
    state.texts.game_status = "m";
    state.texts.files_status = "v";
    state.release.online = false;
    // Decides the phase although online is false and both releases are known.
    state.release.downloading = true;
    EXPECT_EQ(state_json(state),
              R"({"account":{"answers":4294967295,"busy":true,"codes":["AAAA-BBBB","CCCC-DDDD"],"error":"e",)"
              R"("nick":"Игрок","note":"n","on":true},"done":18446744073709551615,)"
              R"("installed":{"notes":["old"],"sha256":"ab","size":5,"version":"2026.01.01.0900"},)"
              R"("latest":{"notes":["новое","second"],"sha256":"cd","size":524288000,"version":"2026.02.01.0900"},)"
              R"("launcher":"0.1.0","message":"m","online":false,"path":"/games/talus","phase":"downloading",)"
              R"("speed":1234.5,"total":524288000,"verify":"v"})");
}

// The text is the shortest that reads back as the same double, so 1/3 gets sixteen digits, and a
// whole number still gets ".0". JSON has no form for infinity or NaN, hence null.
TEST(StateJson, SpeedIsShortestWithAFractionAndNullWhenNotFinite) {
    const std::pair<double, std::string> cases[] = {
        {0.0, "0.0"},
        {1.0, "1.0"},
        {1048576.0, "1048576.0"},
        {0.1, "0.1"},
        {123456789.125, "123456789.125"},
        {1.0 / 3.0, "0.3333333333333333"},
        // A download's average speeds where a Grisu-style writer gives a
        // longer text, or one of the same length that is not the nearest.
        {132661.1569692997, "132661.1569692997"},
        {519030.59029484953, "519030.59029484953"},
        {86484.99913021568, "86484.99913021568"},
        // Plain notation where the shortest text would be an exponent form.
        {100000000.0, "100000000.0"},
        {1e15, "1000000000000000.0"},
        {0.00025, "0.00025"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& [speed, text] : cases) {
        LauncherFixture fixture;
        fixture.state.release.download_speed = speed;
        const std::string json = state_json(fixture.state);
        // The key in front and the comma behind enclose the number, so "0.1" cannot match the
        // start of a longer one.
        EXPECT_NE(json.find(R"("speed":)" + text + ","), std::string::npos) << text << " in " << json;
    }
}

TEST(StateJson, TextsAreEscapedAndUtf8StaysRaw) {
    LauncherFixture fixture;
    fixture.state.account.session = talus::launcher::Session{"a\"b\\c\nd\te\x01", "t"};
    // Cyrillic letters and the angle quotes are to stay as they are, and so is the slash, which
    // JSON would allow to be escaped.
    fixture.state.texts.game_status = "Ошибка: «x»/y";
    const std::string json = state_json(fixture.state);
    EXPECT_NE(json.find(R"("nick":"a\"b\\c\nd\te\u0001")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("message":"Ошибка: «x»/y")"), std::string::npos) << json;
}

TEST(StateJson, PathBytesThatAreNotUtf8BecomeReplacementCharacters) {
    LauncherFixture fixture;
    fixture.state.startup.game_folder = talus::testing::unrepresentable_folder();
    // A folder name that is not valid UTF-8 must still give a complete text; only the bad bytes
    // are replaced, and the rest of the path stays readable.
    const std::string json = state_json(fixture.state);
    EXPECT_NE(json.find(std::string(R"("path":")") + talus::testing::unrepresentable_folder_text + '"'),
              std::string::npos)
        << json;
}

TEST(StateJson, TotalIsTheLatestSize) {
    LauncherFixture fixture;
    // The installed size of 77 must not show up as the total: that stays 0 until a latest release
    // is known, and then becomes 99.
    fixture.state.release.installed = talus::testing::release("1", 77);
    EXPECT_NE(state_json(fixture.state).find(R"("total":0,)"), std::string::npos);
    fixture.state.release.latest = talus::testing::release("1", 99);
    EXPECT_NE(state_json(fixture.state).find(R"("total":99,)"), std::string::npos);
}

TEST(PublishState, EvaluatesTheGuardedCallEveryTime) {
    LauncherFixture fixture;
    publish_state(fixture.state);
    // Nothing has changed since the first call, yet the state is sent again: publishing does not
    // compare with what was sent before.
    publish_state(fixture.state);
    ASSERT_EQ(fixture.page.calls.size(), 2u);
    // The test of window.launcher lets a page that has not defined the object yet skip the call
    // without a script error. The JSON stands in the script as a plain literal, so the page
    // receives an object and not a string to parse.
    EXPECT_EQ(fixture.page.calls[0], "eval window.launcher && launcher.state(" + state_json(fixture.state) + ")");
    EXPECT_EQ(fixture.page.calls[0], fixture.page.calls[1]);
}

}  // namespace
