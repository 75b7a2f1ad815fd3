// The Win32 side of the platform seam where it differs from POSIX: wide
// environment values, the data and Documents folders, command-line quoting
// and reading, where programs started by name are looked up, and clip.
#include <gtest/gtest.h>

// windows.h first: shellapi.h builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <filesystem>
#include <optional>
#include <string>

#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/folders.hpp"
#include "platform/single_instance.hpp"
#include "platform/win32/arguments.hpp"
#include "platform/win32/spawn.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/text_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = talus::platform;

// Sets (or removes) a variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
        wchar_t buffer[32767];
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(name, buffer, 32767);
        if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
            old_ = std::wstring(buffer, length);
        }
        SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

private:
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

TEST(Win32Environment, ATextIsSetNotEmptyAndValidUtf16) {
    struct Case {
        const char* name;
        std::optional<std::wstring> value;
        std::optional<std::string> text;
        std::optional<fs::path> path;
    };
    const Case cases[] = {
        {"plain", L"127.0.0.1:27015", "127.0.0.1:27015", fs::path(L"127.0.0.1:27015")},
        {"spaces kept", L" x ", " x ", fs::path(L" x ")},
        {"Cyrillic", L"\u0418\u0433\u0440\u044b", "\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B",
         fs::path(L"\u0418\u0433\u0440\u044b")},
        {"empty: a path, no text", L"", std::nullopt, fs::path()},
        {"unset", std::nullopt, std::nullopt, std::nullopt},
        // An unpaired surrogate: no text, but the path is kept as the system gave it.
        {"not UTF-16",
         std::wstring(L"a\xD800"
                      L"b"),
         std::nullopt,
         fs::path(std::wstring(L"a\xD800"
                               L"b"))},
    };
    for (const Case& c : cases) {
        const ScopedVariable variable(L"TALUS_TEST_VARIABLE", c.value);
        EXPECT_EQ(platform::environment_text("TALUS_TEST_VARIABLE"), c.text) << c.name;
        EXPECT_EQ(platform::environment_path("TALUS_TEST_VARIABLE"), c.path) << c.name;
    }
}

TEST(Win32Environment, ALongValueIsReadWhole) {
    const std::wstring value(5000, L'v');
    const ScopedVariable variable(L"TALUS_TEST_VARIABLE", value);
    EXPECT_EQ(platform::environment_text("TALUS_TEST_VARIABLE"), std::string(5000, 'v'));
}

TEST(Win32Paths, WideForTheSystemUtf8ForTexts) {
    EXPECT_EQ(platform::path_from_utf8("C:\\\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B").native(),
              L"C:\\\u0418\u0433\u0440\u044b");
    EXPECT_EQ(platform::path_display_text(fs::path(L"C:\\\u0418\u0433\u0440\u044b")),
              "C:\\\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B");
    EXPECT_EQ(platform::path_display_text(fs::path(std::wstring(L"C:\\a\xDC00"
                                                                L"b"))),
              "C:\\a\xEF\xBF\xBD"
              "b");
}

TEST(Win32Folders, TheDataFolderIsTalusInLocalAppData) {
    {
        const ScopedVariable local(L"LOCALAPPDATA", L"C:\\Users\\p\\AppData\\Local");
        EXPECT_EQ(platform::data_folder().value().native(), L"C:\\Users\\p\\AppData\\Local\\TALUS");
    }
    {
        const ScopedVariable local(L"LOCALAPPDATA", L"");
        EXPECT_EQ(platform::data_folder().value().native(), L"TALUS");
    }
    const ScopedVariable local(L"LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(platform::data_folder().error(), "LOCALAPPDATA");
}

TEST(Win32Folders, DocumentsIsAnExistingFolder) {
    const auto documents = platform::documents_folder();
    ASSERT_TRUE(documents.has_value());
    EXPECT_TRUE(fs::is_directory(*documents)) << documents->string();
}

// Each quoted argument must come back unchanged from the system's own parser.
TEST(Win32CommandLine, QuotingFollowsTheUsualRules) {
    struct Case {
        std::wstring argument;
        std::wstring quoted;
    };
    const Case cases[] = {
        {L"plain", L"plain"},
        {L"C:\\Games\\TALUS", L"C:\\Games\\TALUS"},
        {L"https://crumbleton.example/?a=1&b=2", L"https://crumbleton.example/?a=1&b=2"},
        {L"", L"\"\""},
        {L"C:\\My Games\\TALUS", L"\"C:\\My Games\\TALUS\""},
        {L"tab\there", L"\"tab\there\""},
        {L"C:\\My Games\\", L"\"C:\\My Games\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"back\\\\slashes", L"back\\\\slashes"},
    };
    for (const Case& c : cases) {
        const std::wstring quoted = talus::platform::win32::quote_argument(c.argument);
        EXPECT_EQ(quoted, c.quoted);
        int count = 0;
        const std::wstring line = L"program " + quoted;
        LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(words, nullptr);
        EXPECT_EQ(count, 2);
        if (count == 2) {
            EXPECT_EQ(std::wstring(words[1]), c.argument);
        }
        LocalFree(words);
    }
}

// What a program finds in its command line: each word as UTF-8, whatever
// the ANSI code page holds; quoted by quote_argument, each comes back whole.
TEST(Win32CommandLine, ArgumentsAreReadAsUtf8) {
    struct Case {
        const char* name;
        std::wstring argument;
        std::string utf8;
    };
    const Case cases[] = {
        {"a note", L"\u0421\u0435\u0440\u0432\u0435\u0440: \u043f\u0435\u0440\u0432\u0430\u044f",
         "\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80: \xD0\xBF\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB0\xD1\x8F"},
        {"a path", L"C:\\Users\\\u0418\u0432\u0430\u043d\\\u0438\u0433\u0440\u0430.exe",
         "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\\\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0.exe"},
        {"JSON with quotation marks", L"{\"nick\":\"\u0418\u0432\u0430\u043d_99\"}",
         "{\"nick\":\"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD_99\"}"},
        {"outside the BMP", L"\U0001F3AE", "\xF0\x9F\x8E\xAE"},
        {"empty", L"", ""},
        {"an unpaired surrogate", std::wstring(L"a\xD800") + L"b",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const Case& c : cases) {
        const std::wstring line =
            L"\"C:\\Program Files\\talusctl.exe\" " + talus::platform::win32::quote_argument(c.argument) + L" end";
        EXPECT_EQ(talus::platform::win32::command_line_words(line.c_str()),
                  (std::vector<std::string>{"C:\\Program Files\\talusctl.exe", c.utf8, "end"}))
            << c.name;
    }
}

std::wstring system_folder() {
    wchar_t buffer[MAX_PATH + 1];
    return std::wstring(buffer, GetSystemDirectoryW(buffer, MAX_PATH + 1));
}

TEST(Win32Programs, ProgramsByNameComeFromTheSystemFolderOnly) {
    const auto cmd = talus::platform::win32::system_program(L"cmd");
    ASSERT_TRUE(cmd.has_value()) << cmd.error();
    EXPECT_EQ(cmd->parent_path().native(), system_folder());
    EXPECT_EQ(cmd->filename().native(), L"cmd.exe");

    // A program of that name in the current folder is never taken.
    talus::testing::TempFolder folder;
    const fs::path here = fs::current_path();
    fs::current_path(folder.path());
    CloseHandle(CreateFileW(L"talus-probe.exe", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    const auto probe = talus::platform::win32::system_program(L"talus-probe");
    fs::current_path(here);
    EXPECT_FALSE(probe.has_value());
}

// The clipboard by clip: the text as UTF-16LE after its byte order mark on
// standard input, and success only on exit code 0. Under wine the prefix's
// clip is the test's recorder (scripts/test-windows.sh puts it there); a
// system whose clip is its own is only asked to take the text.
TEST(Win32Clipboard, ClipReadsUtf16WithItsByteOrderMarkAndItsExitCodeDecides) {
    if (!talus::platform::win32::system_program(L"clip")) {
        GTEST_SKIP() << "this system has no clip";
    }
    talus::testing::TempFolder folder;
    const fs::path record = folder.path() / "clip-input";
    const ScopedVariable recording(L"TALUS_CLIP_RECORD", record.native());
    EXPECT_EQ(platform::copy_text_to_clipboard("\xD0\x9A\xD0\xBE\xD0\xB4\xD1\x8B\r\n 1. A"), true);
    if (!fs::exists(record)) {
        GTEST_SKIP() << "clip is the system's own";
    }
    std::string expected;  // little-endian, low byte first
    for (const char16_t unit : std::u16string(u"\uFEFF\u041A\u043E\u0434\u044B\r\n 1. A")) {
        expected.push_back(static_cast<char>(unit & 0xFF));
        expected.push_back(static_cast<char>(unit >> 8));
    }
    ASSERT_EQ(expected.size(), 24u);
    EXPECT_EQ(talus::testing::read_text_file(record), expected);

    const ScopedVariable failing(L"TALUS_CLIP_EXIT", L"1");
    EXPECT_EQ(platform::copy_text_to_clipboard("x"), false);
}

// Paths compare without regard to case, and so do the launchers' claims on
// a data folder: a second one started under another spelling is refused too.
TEST(Win32Seam, DataFolderClaimsIgnoreLetterCase) {
    talus::testing::TempFolder folder;
    const fs::path lower = folder.path() / L"talus";
    fs::create_directories(lower);
    const fs::path upper = folder.path() / L"TALUS";
    EXPECT_EQ(platform::data_folder_key(upper), platform::data_folder_key(lower));
    auto first = platform::DataFolderClaim::acquire(lower);
    ASSERT_TRUE(first.has_value() && first->has_value());
    auto second = platform::DataFolderClaim::acquire(upper);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->has_value());
}

}  // namespace
