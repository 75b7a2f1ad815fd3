// One launcher per data folder, on each system's own means: a lock file on
// POSIX, a named mutex on Windows (run under wine in the Windows stage).
// Claims within one process behave as claims of two launchers would.
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using talus::platform::data_folder_key;
using talus::platform::DataFolderClaim;
using talus::testing::TempFolder;

std::optional<DataFolderClaim> claim(const fs::path& folder) {
    auto claimed = DataFolderClaim::acquire(folder);
    EXPECT_TRUE(claimed.has_value()) << claimed.error();
    return claimed ? std::move(*claimed) : std::nullopt;
}

TEST(DataFolderClaim, HeldUntilReleasedAndOnlyForItsFolder) {
    TempFolder root;
    const fs::path first = root.path() / "TALUS";
    const fs::path other = root.path() / "other" / "TALUS";
    fs::create_directories(first);
    fs::create_directories(other);

    std::optional<DataFolderClaim> held = claim(first);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(claim(first).has_value()) << "a second claim on a held folder";
    EXPECT_FALSE(claim(root.path() / "other" / ".." / "TALUS").has_value()) << "the same folder by another path";
    EXPECT_TRUE(claim(other).has_value()) << "another folder is free";

    // Moved, it stays held; released, the folder is free again.
    std::optional<DataFolderClaim> moved = std::move(held);
    held.reset();  // NOLINT(bugprone-use-after-move): the moved-from claim must release nothing
    EXPECT_FALSE(claim(first).has_value());
    moved.reset();
    EXPECT_TRUE(claim(first).has_value());
}

TEST(DataFolderKey, TheSameFolderGivesTheSameKey) {
    TempFolder root;
    const std::string key = data_folder_key(root.path() / "TALUS");
    EXPECT_EQ(key.size(), 16U);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(data_folder_key(root.path() / "x" / ".." / "TALUS"), key);
    EXPECT_NE(data_folder_key(root.path() / "TALUS2"), key);
}

}  // namespace
