/*
 * Exercises the two actions that work on the game folder itself, removing the game and opening its
 * folder. Each test puts real files in a temporary folder, points the fixture's state at it and
 * calls the action. It then compares what the player is told and what the state says with what is
 * left on disk or what the desktop was asked to do. The results are there as soon as the call
 * returns, so no recorded task has to be run.
 */
#include "src/local_actions.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "launcher_fixture.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using talus::launcher::not_removed_text;
using talus::launcher::open_game_folder;
using talus::launcher::removed_text;
using talus::launcher::uninstall_game;
using talus::testing::LauncherFixture;
using talus::testing::release;
using talus::testing::TempFolder;

enum class Entry { absent, file, empty_folder, busy_folder };

// Entry::absent matches no branch and creates nothing. For a file the parent folder must exist
// already: an ofstream creates no folders, and a failed open would pass unnoticed here.
void make(const std::filesystem::path& path, Entry entry) {
    if (entry == Entry::file) {
        std::ofstream(path) << "x";
    } else if (entry == Entry::empty_folder) {
        // A folder is not a file, even an empty one that could be removed.
        std::filesystem::create_directories(path);
    } else if (entry == Entry::busy_folder) {
        // The inner folder keeps the path from being empty, and std::filesystem::remove refuses a
        // folder that is not empty.
        std::filesystem::create_directories(path / "inside");
    }
}

TEST(UninstallGame, RemovesTheGameAndItsRecordOnly) {
    struct Case {
        const char* name;
        Entry game;
        Entry record;
        // True also when there was nothing to delete: the uninstall is judged by what is left, not
        // by what it removed.
        bool removed;
    };
    const Case cases[] = {
        {"both present", Entry::file, Entry::file, true},
        {"game already gone", Entry::absent, Entry::file, true},
        {"nothing there", Entry::absent, Entry::absent, true},
        {"record cannot be deleted", Entry::file, Entry::busy_folder, false},
        {"game cannot be deleted", Entry::busy_folder, Entry::file, false},
        {"record is an empty folder", Entry::file, Entry::empty_folder, false},
        {"game is an empty folder", Entry::empty_folder, Entry::file, false},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        LauncherFixture fixture;
        const auto game = folder.path() / "game";
        std::filesystem::create_directories(game);
        make(game / "TALUS.exe", c.game);
        make(game / "latest", c.record);
        make(game / "TALUS.part", Entry::file);
        make(game / "TALUS.old.exe", Entry::file);
        make(game / "notes.txt", Entry::file);
        fixture.state.startup.game_folder = game;
        // Both fields start out set, so a finished uninstall has something to clear and a failed
        // one has something to keep.
        fixture.state.release.installed = release("1");
        fixture.state.release.needs_repair = true;

        uninstall_game(fixture.state);

        EXPECT_EQ(fixture.state.texts.files_status, c.removed ? removed_text : not_removed_text) << c.name;
        EXPECT_EQ(fixture.state.release.installed.has_value(), !c.removed) << c.name;
        EXPECT_EQ(fixture.state.release.needs_repair, !c.removed) << c.name;
        if (c.removed) {
            EXPECT_FALSE(std::filesystem::exists(game / "TALUS.exe")) << c.name;
            EXPECT_FALSE(std::filesystem::exists(game / "latest")) << c.name;
        }
        if (c.game == Entry::busy_folder || c.game == Entry::empty_folder) {
            EXPECT_TRUE(std::filesystem::exists(game / "latest")) << c.name;  // the game first, then the record
        }
        // These neighbours have similar names or belong to someone else, so the uninstall has to
        // delete by exact name and may not empty the folder.
        for (const char* kept : {"TALUS.part", "TALUS.old.exe", "notes.txt"}) {
            EXPECT_TRUE(std::filesystem::exists(game / kept)) << c.name << " " << kept;
        }
    }
}

TEST(OpenGameFolder, CreatesTheFolderThenOpensIt) {
    TempFolder folder;
    LauncherFixture fixture;
    // Neither "a" nor "b" exists yet, so more than one level has to be created.
    fixture.state.startup.game_folder = folder.path() / "a" / "b";
    open_game_folder(fixture.state);
    EXPECT_TRUE(std::filesystem::is_directory(fixture.state.startup.game_folder));
    EXPECT_EQ(fixture.desktop.calls, std::vector<std::string>{"open " + fixture.state.startup.game_folder.string()});
}

}  // namespace
