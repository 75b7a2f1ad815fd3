#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "tests/support/temp_folder.hpp"

namespace {

using talus::platform::ChildProcess;
using talus::platform::run_for_output;
using talus::platform::start_detached;
using talus::testing::TempFolder;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ChildProcess, RunsInItsWorkingFolderWithoutArguments) {
    TempFolder folder;
    auto game = ChildProcess::start(TALUS_TEST_GAME, folder.path());
    ASSERT_TRUE(game) << game.error();
    game->wait();
    EXPECT_TRUE(read_file(folder.path() / "game-ran").starts_with("arguments 0\n"));
}

// The child changes folder before it executes: a relative program path must
// still name the program as seen from here.
TEST(ChildProcess, ARelativeProgramIsFoundFromHere) {
    TempFolder folder;
    const auto here = std::filesystem::current_path();
    std::filesystem::copy_file(TALUS_TEST_GAME, folder.path() / "TALUS.exe");
    std::filesystem::create_directories(folder.path() / "elsewhere");
    std::filesystem::current_path(folder.path());
    auto game = ChildProcess::start("TALUS.exe", folder.path() / "elsewhere");
    std::filesystem::current_path(here);
    ASSERT_TRUE(game) << game.error();
    game->wait();
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "elsewhere" / "game-ran"));
}

TEST(ChildProcess, FailuresCarryTheSystemsText) {
    TempFolder folder;
    std::ofstream(folder.path() / "not-a-program") << "text";
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {folder.path() / "missing", "No such file or directory (os error 2)"},
        {folder.path() / "not-a-program", "Permission denied (os error 13)"},
    };
    for (const auto& [program, text] : cases) {
        const auto game = ChildProcess::start(program, folder.path());
        ASSERT_FALSE(game) << program;
        EXPECT_EQ(game.error(), text);
    }
    EXPECT_FALSE(ChildProcess::start(TALUS_TEST_GAME, folder.path() / "no-such-folder"));
}

TEST(RunForOutput, OutputOnlyOnSuccess) {
    const std::array<std::string, 2> words{"a b", "c"};
    EXPECT_EQ(run_for_output("echo", words, 100), "a b c\n");
    EXPECT_EQ(run_for_output("echo", words, 3), std::nullopt);  // longer than the limit
    EXPECT_EQ(run_for_output("false", {}, 100), std::nullopt);
    EXPECT_EQ(run_for_output("talus-no-such-program", {}, 100), std::nullopt);
}

TEST(StartDetached, AProgramNotOnThePathIsAnError) {
    EXPECT_FALSE(start_detached("talus-no-such-program", {}));
    EXPECT_TRUE(start_detached("true", {}));
}

}  // namespace
