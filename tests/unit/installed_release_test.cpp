// The installed record and the verification of TALUS.exe, on a real folder.
#include "src/lib/installed_release.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/sha256.hpp"
#include "src/lib/verify.hpp"
#include "tests/support/release_signing.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/temp_folder.hpp"

using talus::testing::TempFolder;
using talus::testing::write_text_file;
namespace fs = std::filesystem;

namespace {

// The key pair is made on first use and then shared. Another argument, as in the row with 0x66,
// stands for a different signer.
const auto& maker() {
    static const auto key = talus::testing::signing_key(0x55);
    return key;
}

const std::string game = "the game executable";

// Gives lower-case hex digits, which the upper-case row further down depends on.
std::string digest_of(std::string_view text) {
    return talus::crypto::hex_encode(talus::crypto::sha256(talus::testing::bytes_of(text)));
}

// The size is that of the game text whatever digest is passed, so a caller varies the digest
// alone.
std::string description(std::string_view sha256) {
    return talus::testing::signed_description(talus::testing::description_json("1", game.size(), sha256), maker());
}

}  // namespace

TEST(ReadInstalledRelease, NeedsAValidRecordAndTheGameFile) {
    struct Case {
        std::string_view what;
        std::optional<std::string> latest;
        bool game_file;
        bool game_folder_instead;
        bool installed;
    };
    const std::string good = description(digest_of(game));
    std::string damaged = good;
    // Flips one bit and keeps the length, so the record cannot be refused for being too short or
    // too long.
    damaged[2] ^= 0x01;
    const Case cases[] = {
        {"record and game", good, true, false, true},
        {"record, game missing", good, false, false, false},
        {"record, a folder named TALUS.exe", good, false, true, false},
        {"game, record missing", std::nullopt, true, false, false},
        {"game, record damaged", damaged, true, false, false},
        {"game, record signed by another key",
         talus::testing::signed_description(talus::testing::description_json("1", 5, "x"),
                                            talus::testing::signing_key(0x66)),
         true, false, false},
    };
    // Each case gets its own folder, so files from an earlier row cannot make a later one look
    // installed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        if (c.latest) {
            write_text_file(folder.path() / "latest", *c.latest);
        }
        if (c.game_file) {
            // The content is the text whose digest the good record names, though the table varies
            // only whether the file is there.
            write_text_file(folder.path() / "TALUS.exe", game);
        }
        if (c.game_folder_instead) {
            fs::create_directories(folder.path() / "TALUS.exe");
        }
        // Checks against the first key's public half, so the record signed with 0x66 is refused
        // although its signature fits its own key.
        const auto installed = talus::read_installed_release(folder.path(), maker().public_key);
        EXPECT_EQ(installed.has_value(), c.installed);
        // EXPECT does not stop the test, so a wrongly empty result must be kept from being
        // dereferenced.
        if (installed) {
            EXPECT_EQ(installed->sha256, digest_of(game));
        }
    }
}

TEST(ReadInstalledRelease, AMissingGameFolderIsNothingInstalled) {
    TempFolder folder;
    // The temporary folder exists but "absent" was never made in it; the answer is an empty result
    // and not an exception.
    EXPECT_FALSE(talus::read_installed_release(folder.path() / "absent", maker().public_key).has_value());
}

TEST(VerifyInstalled, ComparesTheDigestOfTheFile) {
    struct Case {
        std::string_view what;
        std::optional<std::string> file;  // TALUS.exe, or none
        std::string sha256;
        bool intact;
    };
    std::string changed = game;
    // Turns "game" into "fame": the length stays the same, so only the digest can show the change.
    changed[4] ^= 0x01;
    std::string upper = digest_of(game);
    // Names the same digest value in other letters. The table expects false, because the text must
    // match exactly.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    const Case cases[] = {
        {"intact", game, digest_of(game), true},
        {"missing", std::nullopt, digest_of(game), false},
        {"one byte changed", changed, digest_of(game), false},
        {"one byte appended", game + "x", digest_of(game), false},
        {"one byte short", game.substr(1), digest_of(game), false},
        {"upper-case sha256", game, upper, false},
        {"sha256 with a space", game, digest_of(game) + " ", false},
        {"empty file and the empty digest", "", digest_of(""), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        if (c.file) {
            write_text_file(folder.path() / "TALUS.exe", *c.file);
        }
        // The size is 19 in each row, even for the empty file, which is still expected to be
        // intact. So the verdict rests on the digest and not on the size in the release.
        const talus::Release release{"1", game.size(), c.sha256, {}};
        EXPECT_EQ(talus::verify_installed(folder.path(), release), c.intact);
    }
}

TEST(VerifyInstalled, ReadsFilesLargerThanOneBlock) {
    TempFolder folder;
    // The odd length cannot be a multiple of an even block size, so a reader with such blocks has
    // to handle a partly filled last one.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The pattern repeats every 251 bytes, which does not line up with blocks of a power of
        // two. The second MiB, for example, starts with 1048576 % 251 = 149 and not 0, so a block
        // that is repeated or swapped changes the digest.
        big[i] = static_cast<char>(i % 251);
    }
    write_text_file(folder.path() / "TALUS.exe", big);
    EXPECT_TRUE(talus::verify_installed(folder.path(), talus::Release{"1", big.size(), digest_of(big), {}}));
}
