/*
 * Tests how the account key is read from text and that the two development key files belong
 * together. parse_account_key runs over accepted and refused texts; the key in the private file
 * must yield, through X25519, the one in the public file.
 */
#include "server/src/account/account_key.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/environment.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/x25519.hpp"

using namespace talus;

namespace {

// Lower case, since the result of hex_encode is compared with it below.
const std::string digits = "c41df8ff80685bc0fbbbd525ff1e92398129956db9a845b8ac9cbc67525e9638";

std::string read_file(const std::string& path) {
    std::ifstream file(talus::platform::path_from_utf8(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace

TEST(AccountKey, TrimsWhiteSpaceAndReadsExactly64HexDigits) {
    std::string upper = digits;
    for (char& c : upper) {
        // std::toupper is defined for unsigned char values and EOF, and a plain char may be
        // negative.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {digits, true},
        {upper, true},
        {" \t" + digits + "\r\n", true},
        {"\n\n" + digits + " ", true},
        {"\u00a0" + digits + "\u3000", true},  // Unicode white space too
        {digits.substr(1), false},             // 63 digits
        {digits + "0", false},                 // 65 digits
        {digits.substr(0, 63) + "g", false},
        {digits.substr(0, 32) + " " + digits.substr(32), false},
        {digits.substr(0, 62) + "\xd0\x96", false},  // 64 bytes, not all ASCII
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(account::parse_account_key(c.text).has_value(), c.valid) << c.text;
    }
    // Upper-case input between white space gives the same key bytes, shown by encoding them back
    // to lower case.
    EXPECT_EQ(crypto::hex_encode(account::parse_account_key(" " + upper + "\n").value()), digits);
}

TEST(AccountKey, TheDevelopmentPublicKeyDerivesFromItsPrivateKey) {
    const std::string private_text = read_file(TALUS_DEV_KEYS_FOLDER "/account.key");
    const std::string public_text = read_file(TALUS_DEV_KEYS_FOLDER "/account.pub");
    // 64 lowercase hex digits and a line feed each.
    for (const std::string& text : {private_text, public_text}) {
        // A file that cannot be read gives an empty string, and this assertion stops the test
        // before back() would be called on it.
        ASSERT_EQ(text.size(), 65u);
        EXPECT_EQ(text.back(), '\n');
        // Index 64 as the first character outside the set means that 64 digits precede the line
        // feed.
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 64u);
    }
    crypto::x25519::PrivateKey private_key;
    ASSERT_TRUE(crypto::hex_decode_into(private_text.substr(0, 64), private_key.bytes()));
    EXPECT_EQ(crypto::hex_encode(crypto::x25519::public_key(private_key.bytes())), public_text.substr(0, 64));
}
