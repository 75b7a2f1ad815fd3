// The watch over the build folders alone: quiet until something in them
// changes, quiet again once told to forget, and never quiet about a folder
// it could not watch.
#include "builds/change_watch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.hpp"

using talus::server::ChangeWatch;
namespace fs = std::filesystem;

TEST(ChangeWatch, SaysChangedAfterEachKindOfChangeUntilToldToForget) {
    struct Case {
        const char* what;
        void (*change)(const fs::path& folder);
    };
    const Case cases[] = {
        {"a file created", [](const fs::path& folder) { std::ofstream(folder / "new") << "x"; }},
        {"a file written in place",
         [](const fs::path& folder) { std::ofstream(folder / "old", std::ios::app) << "x"; }},
        {"a file renamed in", [](const fs::path& folder) { fs::rename(folder / "sub" / "moved", folder / "in"); }},
        {"a file removed", [](const fs::path& folder) { fs::remove(folder / "old"); }},
        {"a link switched",
         [](const fs::path& folder) {
             fs::create_directory_symlink("sub", folder / ".link.new");
             fs::rename(folder / ".link.new", folder / "link");
         }},
        {"the folder renamed", [](const fs::path& folder) { fs::rename(folder, folder.string() + ".away"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        talus::testing::TempFolder temp;
        const fs::path folder = temp.path() / "watched";
        fs::create_directories(folder / "sub");
        std::ofstream(folder / "old") << "old";
        std::ofstream(folder / "sub" / "moved") << "moved";
        ChangeWatch watch;
        ASSERT_TRUE(watch.watch({folder}));
        EXPECT_FALSE(watch.changed());
        c.change(folder);
        EXPECT_TRUE(watch.changed());
        EXPECT_TRUE(watch.changed()) << "looking does not forget";
        watch.forget();
        EXPECT_FALSE(watch.changed());
    }
}

TEST(ChangeWatch, AFolderItCannotWatchIsAlwaysChanged) {
    talus::testing::TempFolder temp;
    ChangeWatch watch;
    EXPECT_FALSE(watch.watch({temp.path(), temp.path() / "missing"}));
    EXPECT_TRUE(watch.changed());
    watch.forget();
    EXPECT_TRUE(watch.changed());
    EXPECT_FALSE(watch.watch({temp.path(), temp.path() / "missing"})) << "the same folders again";
    EXPECT_TRUE(watch.changed());
    ASSERT_TRUE(watch.watch({temp.path()}));
    EXPECT_FALSE(watch.changed());
}
