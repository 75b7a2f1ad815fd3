/*
 * Runs two tables of byte strings through the UTF-8 helpers. The first feeds each input to both
 * the validity check and the replacement, so a row ties the two answers together; the second pairs
 * a text with its trimmed form.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

using talus::platform::is_valid_utf8;
using talus::platform::replace_invalid_utf8;
using talus::platform::trim_unicode_whitespace;

namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string replacement = "\xEF\xBF\xBD";

// A valid row carries the same text in bytes and replaced, since valid input must come back
// unchanged.
struct Utf8Case {
    std::string bytes;
    bool valid;
    std::string replaced;
};

TEST(Utf8, ValidityAndReplacement) {
    // The number of replacements depends on how far a sequence could still become a character: C0
    // can begin none, so C0 AF gives two, while E2 82 is a sound start of a three-byte character
    // and gives one.
    const Utf8Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"Игрок", true, "Игрок"},
        {"\xF0\x9F\x8E\xAE", true, "\xF0\x9F\x8E\xAE"},  // U+1F3AE
        {"a\xFF"
         "b",
         false, "a" + replacement + "b"},                                                    // a byte never used
        {"\xC0\xAF", false, replacement + replacement},                                      // overlong
        {"\xED\xA0\x80", false, replacement + replacement + replacement},                    // surrogate
        {"\xF4\x90\x80\x80", false, replacement + replacement + replacement + replacement},  // above U+10FFFF
        {"\xE2\x82", false, replacement},  // cut short: one replacement
        {"\xE2\x82"
         "A",
         false, replacement + "A"},
        {"\x80", false, replacement},  // lone continuation
    };
    for (const Utf8Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(replace_invalid_utf8(c.bytes), c.replaced) << c.bytes;
    }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"  nick \t", "nick"},
        {"\r\nticket\r\n", "ticket"},
        {"\xC2\xA0nick\xE3\x80\x80", "nick"},  // U+00A0 and U+3000
        {"\xE2\x80\xA8"
         "a b\xE2\x80\x89",
         "a b"},  // U+2028, U+2009; inner space kept
        {"   ", ""},
        {"", ""},
        {"\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},  // U+200B is not white space
        {"Ж", "Ж"},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim_unicode_whitespace(text), trimmed) << text;
    }
}

}  // namespace
