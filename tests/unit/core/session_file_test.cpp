/*
 * Checks the small file that holds a session between runs: the nick on the first line and the
 * ticket on the second, in UTF-8. Reading is tried on bytes written by hand, well formed and not,
 * and gives both values or no session at all. Saving is checked without read_session, by comparing
 * the raw bytes and asking who may open the file, so a mistake shared by both sides cannot hide.
 */
#include "src/session_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "launcher_fixture.hpp"
#include "system_answers.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using talus::launcher::read_session;
using talus::launcher::save_session;
using talus::testing::TempFolder;

// Binary mode keeps the bytes as given. In text mode Windows would write each line feed as CR LF,
// and the rows about line ends would no longer test what they name.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Gives the raw bytes with their line ends; a file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct SessionCase {
    const char* name;
    std::string bytes;
    bool present;
    std::string nick;
    std::string ticket;
};

TEST(ReadSession, EdgeCases) {
    // Trimming covers more than ASCII, here also U+00A0 and U+3000, and a line left empty by it
    // counts as missing. The last row shows that the whole file has to be UTF-8, even the lines
    // that are otherwise ignored. "Pl\xFF" is a literal of its own because the 'a' after it would
    // be read as another hex digit.
    const SessionCase cases[] = {
        {"as written", "Player\nticket\n", true, "Player", "ticket"},
        {"CR LF line ends", "Player\r\nticket\r\n", true, "Player", "ticket"},
        {"no final line feed", "Player\nticket", true, "Player", "ticket"},
        {"white space trimmed", " \tPlayer \u00A0\n  ticket\u3000\n", true, "Player", "ticket"},
        {"lines after the second ignored", "Player\nticket\nmore\n\n", true, "Player", "ticket"},
        {"Cyrillic nick", "Игрок\nt\n", true, "Игрок", "t"},
        {"one line", "Player\n", false, "", ""},
        {"one line without a line feed", "Player", false, "", ""},
        {"second line only spaces", "Player\n   \n", false, "", ""},
        {"first line empty", "\nticket\n", false, "", ""},
        {"empty file", "", false, "", ""},
        {"not UTF-8",
         "Pl\xFF"
         "ayer\nticket\n",
         false, "", ""},
        {"not UTF-8 after the second line", "Player\nticket\n\xFF", false, "", ""},
    };
    TempFolder folder;
    const auto path = folder.path() / "session.txt";
    for (const SessionCase& c : cases) {
        // Each row writes to the same path; opening the stream truncates the file, so no bytes of
        // the row before are left.
        write_file(path, c.bytes);
        const auto session = read_session(path);
        ASSERT_EQ(session.has_value(), c.present) << c.name;
        if (session) {
            EXPECT_EQ(session->nick, c.nick) << c.name;
            EXPECT_EQ(session->ticket, c.ticket) << c.name;
        }
    }
}

TEST(ReadSession, MissingFileIsNoSession) {
    TempFolder folder;
    EXPECT_FALSE(read_session(folder.path() / "session.txt"));
    EXPECT_FALSE(read_session(folder.path()));  // a folder does not read as a file
}

TEST(SaveSession, WritesTwoLinesOnlyTheOwnerMayRead) {
    TempFolder folder;
    // Neither "data" nor "TALUS" exists, so saving has to create the folders as well.
    const auto path = folder.path() / "data" / "TALUS" / "session.txt";
    ASSERT_TRUE(save_session(path, "Игрок", "0123abcd"));
    EXPECT_EQ(read_file(path), "Игрок\n0123abcd\n");
    // The skip leaves the test at once, so the contents are compared before it and count on every
    // file system.
    if (!talus::testing::file_access_is_kept()) {
        GTEST_SKIP() << "this file system does not keep access lists";
    }
    EXPECT_TRUE(talus::testing::only_owner_may_open(path));
}

TEST(SaveSession, ReplacesAnEarlierFileAndNarrowsItsAccess) {
    TempFolder folder;
    const auto path = folder.path() / "session.txt";
    // Longer than what replaces it, so a save that did not cut the old file short would leave its
    // tail behind.
    write_file(path, "OldNick\nold-ticket-that-is-longer\n");
    // Opens the old file to everyone first: restricting access only when a file is newly created
    // would not be enough.
    std::filesystem::permissions(path, std::filesystem::perms::all);
    ASSERT_TRUE(save_session(path, "New", "t"));
    EXPECT_EQ(read_file(path), "New\nt\n");
    if (!talus::testing::file_access_is_kept()) {
        GTEST_SKIP() << "this file system does not keep access lists";
    }
    EXPECT_TRUE(talus::testing::only_owner_may_open(path));
}

TEST(SaveSession, ReportsTheSystemsText) {
    TempFolder folder;
    // A plain file stands where a folder is needed, so saving beneath it has to fail.
    write_file(folder.path() / "file", "");
    const auto saved = save_session(folder.path() / "file" / "session.txt", "n", "t");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
}

}  // namespace
