// Start-up of talusctl headless: the settings from the environment, the files
// earlier runs left, the fatal text, and the end of the input.
#include <gtest/gtest.h>

#include "headless_harness.hpp"

namespace {

using namespace talus::testing;
using nlohmann::json;

TEST(HeadlessStartup, WithoutAnyDataFolderTheFatalTextIsAlone) {
    Machine machine;
    Headless launcher(machine.environment(
        refused_address(), {{"LOCALAPPDATA", std::nullopt}, {"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}}));
    // All three places a data folder could come from are left out of the environment. The word is
    // sent all the same, to show that standard output stays empty: the text goes to standard error
    // and the status is 1.
    launcher.send("ready");
    EXPECT_EQ(launcher.program().read_error_rest(patience), "LOCALAPPDATA\n");
    EXPECT_EQ(launcher.program().read_rest(patience), "");
    EXPECT_EQ(launcher.program().wait(patience), 1);
}

TEST(HeadlessStartup, TheEndOfInputClosesWithZero) {
    Machine machine;
    Headless launcher(machine.environment(refused_address()));
    EXPECT_EQ(launcher.finish(), 0);
    // There is no show among the calls, since the page never sent ready.
    EXPECT_EQ(launcher.calls, std::vector<std::string>{"quit 0"});
    EXPECT_TRUE(launcher.states.empty());  // nothing is published before an event
}

TEST(HeadlessStartup, CloseEndsTheLoopWithZero) {
    Machine machine;
    Headless launcher(machine.environment(refused_address()));
    launcher.send("close");
    EXPECT_EQ(launcher.next_call(), "quit 0");
    // The input is still open here, so it is the word alone that ends the program.
    EXPECT_EQ(launcher.program().wait(patience), 0);
}

TEST(HeadlessStartup, GameFolderAndDataFolderFromTheEnvironment) {
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> changes;
        std::string path;  // relative to the machine's root
    };
    Machine machine;
    const std::string root = machine.root.path().string();
    // TALUS_HOME decides when it is non-empty and valid UTF-8; otherwise the game goes to
    // TALUS/game under LOCALAPPDATA, then XDG_DATA_HOME, then ~/.local/share. An empty
    // LOCALAPPDATA is not passed over like an empty TALUS_HOME: it counts as set and leaves the
    // relative path TALUS/game.
    const Case cases[] = {
        {"TALUS_HOME", {}, root + "/game"},
        {"TALUS_HOME empty", {{"TALUS_HOME", ""}}, root + "/local/TALUS/game"},
        {"TALUS_HOME unset", {{"TALUS_HOME", std::nullopt}}, root + "/local/TALUS/game"},
        {"TALUS_HOME not UTF-8", {{"TALUS_HOME", root + "/g\xFF"}}, root + "/local/TALUS/game"},
        {"LOCALAPPDATA empty: a relative data folder",
         {{"LOCALAPPDATA", ""}, {"TALUS_HOME", std::nullopt}},
         "TALUS/game"},
        {"no LOCALAPPDATA: the XDG data home",
         {{"LOCALAPPDATA", std::nullopt}, {"TALUS_HOME", std::nullopt}, {"XDG_DATA_HOME", root + "/xdg"}},
         root + "/xdg/TALUS/game"},
        {"no LOCALAPPDATA nor XDG_DATA_HOME: ~/.local/share",
         {{"LOCALAPPDATA", std::nullopt}, {"TALUS_HOME", std::nullopt}},
         root + "/home/.local/share/TALUS/game"},
    };
    for (const Case& c : cases) {
        Headless launcher(machine.environment(refused_address(), c.changes));
        // The word verify is used because its first publication already carries the path, without
        // waiting for a check of the server.
        launcher.send("verify");
        EXPECT_EQ(launcher.next_state()["path"], c.path) << c.name;
        EXPECT_EQ(launcher.finish(), 0) << c.name;
    }
}

TEST(HeadlessStartup, SavedSessionStaysWhenTheServiceCannotBeAsked) {
    Machine machine;
    std::filesystem::create_directories(machine.data);
    write_text_file(machine.data / "session.txt", "Игрок\r\nticket\r\n");
    // TALUS_HOME moves only the game: the session is still read from the data folder.
    Headless launcher(machine.environment(refused_address()));
    // The saved nick shows before the service has answered, and without the carriage return that
    // ends its line in the file.
    const json first = ready(launcher);
    EXPECT_EQ(first["account"]["nick"], "Игрок");
    EXPECT_EQ(first["account"]["on"], true);
    const json checked = launcher.next_state();
    EXPECT_EQ(checked["account"]["nick"], "Игрок");
    // A refused connection is no verdict on the ticket, so the player stays signed in, sees no
    // error, and the file keeps its bytes, line endings included.
    EXPECT_EQ(checked["account"]["error"], "");
    EXPECT_EQ(read_text_file(machine.data / "session.txt"), "Игрок\r\nticket\r\n");
}

TEST(HeadlessStartup, SessionFilesThatAreNoSession) {
    // In turn: no ticket line, a ticket of spaces only, and a nick that is not valid UTF-8. Each
    // counts as signed out, without a message.
    for (const char* bytes : {"Player\n", "Player\n   \n", "Pl\xFF\nticket\n"}) {
        Machine machine;
        std::filesystem::create_directories(machine.data);
        write_text_file(machine.data / "session.txt", bytes);
        Headless launcher(machine.environment(refused_address()));
        launcher.send("codes_done");
        const json state = launcher.next_state();
        EXPECT_TRUE(state["account"]["nick"].is_null()) << bytes;
        EXPECT_EQ(state["message"], "") << bytes;
    }
}

TEST(HeadlessStartup, AnExecutableWithoutItsRecordIsNotInstalled) {
    Machine machine;
    write_text_file(machine.game / "TALUS.exe", "a game without its signed description");
    Headless launcher(machine.environment(refused_address()));
    const json first = ready(launcher);
    // Without the latest file beside it the executable does not count.
    EXPECT_TRUE(first["installed"].is_null());
    EXPECT_EQ(first["phase"], "checking");
}

TEST(HeadlessStartup, WordsInAnotherCaseOrWithSpacesAreIgnored) {
    Machine machine;
    Headless launcher(machine.environment(refused_address()));
    launcher.send("codes_done");
    const json before = launcher.next_state();
    // The match is exact. An unknown text still brings one publication, equal to the one before;
    // an accepted ready would have added show to the calls, and an accepted close would have ended
    // the program.
    for (const char* text : {"Ready", "READY", " ready", "ready ", "ready\r", "\tmin", "Close", "close!"}) {
        launcher.send(text);
        EXPECT_EQ(launcher.next_state(), before) << text;
    }
    launcher.send("");  // an empty line is an empty page text: still one publication
    EXPECT_EQ(launcher.next_state(), before);
    EXPECT_EQ(launcher.finish(), 0);
    EXPECT_EQ(launcher.calls, std::vector<std::string>{"quit 0"});
}

}  // namespace
