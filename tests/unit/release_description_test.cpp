/*
 * Checks how a signed release description becomes a release, how versions are ordered, how a
 * release is written as JSON and how the public key is decoded. A description is JSON text, a line
 * feed and an Ed25519 signature in hex over the bytes before that line feed. The parser tests
 * build such texts with a fixed key pair, pass them through parse() and compare either the whole
 * release or the one error text that the refusals share. The key tests cover two ways of decoding:
 * one returns a result without a value on bad text, the other ends the process.
 */
#include "src/lib/release_description.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/src/crypto/hex.hpp"
#include "src/lib/release.hpp"
#include "src/lib/release_key.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/release_signing.hpp"

using talus::testing::bytes_of;
using talus::testing::description_json;
using talus::testing::signed_description;
using talus::testing::signing_key;

namespace {

const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The tests sign with one call's key while parse() checks against the public half of another
// call's, so the same seed byte must give the same pair each time.
talus::testing::SigningKey maker() { return signing_key(0x11); }

std::expected<talus::Release, std::string> parse(std::string_view description) {
    return talus::parse_release(bytes_of(description), maker().public_key);
}

}  // namespace

TEST(ParseRelease, AcceptsTheForms) {
    struct Case {
        std::string_view what;
        std::string description;
        talus::Release expected;
    };
    const auto key = maker();
    const talus::Release plain{"2024.05.01.1200", 1234, digest, {"first", "второй"}};
    // The JSON is built from the fields of the expected release, so the input and the expectation
    // cannot drift apart.
    const std::string json = description_json(plain.version, plain.size, plain.sha256, plain.notes);
    // The third argument of signed_description goes between the JSON and the signature, the fourth
    // after the signature. What surrounds the signature is trimmed, a no-break space included; the
    // sizes 1 and 524288000 are the two ends of the accepted range.
    const Case cases[] = {
        {"object", signed_description(json, key), plain},
        {"signature line ending in CR", signed_description(json, key, "\n", "\r"), plain},
        {"signature surrounded by spaces and tabs", signed_description(json, key, "\n  \t", " \t "), plain},
        {"signature followed by a no-break space", signed_description(json, key, "\n", "\xC2\xA0"), plain},
        {"upper-case signature",
         [&] {
             std::string text = signed_description(json, key);
             // Starting one past the JSON skips the line feed, so the hex digits change and the
             // signed bytes do not. The cast to unsigned char is needed because toupper is
             // undefined for negative values.
             for (std::size_t i = json.size() + 1; i < text.size(); ++i) {
                 text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
             }
             return text;
         }(),
         plain},
        {"keys in another order, white space, several lines, extra key",
         signed_description("{\n \"notes\": [\"first\", \"второй\"],\n \"date\": \"today\",\n \"sha256\": \"" + digest +
                                "\", \"size\": 1234,\n \"version\": \"2024.05.01.1200\" }",
                            key),
         plain},
        {"array form",
         signed_description(R"(["2024.05.01.1200", 1234, ")" + digest + R"(", ["first", "второй"]])", key), plain},
        {"empty notes, smallest size", signed_description(description_json("1", 1, digest), key),
         talus::Release{"1", 1, digest, {}}},
        {"largest size", signed_description(description_json("1", 524'288'000, digest), key),
         talus::Release{"1", 524'288'000, digest, {}}},
        {"upper-case sha256 is kept as it is", signed_description(description_json("1", 5, "ABCDEF"), key),
         talus::Release{"1", 5, "ABCDEF", {}}},
    };
    for (const Case& c : cases) {
        const auto release = parse(c.description);
        // An ASSERT, because the next line dereferences the result, which is undefined when it
        // holds an error.
        ASSERT_TRUE(release.has_value()) << c.what;
        EXPECT_EQ(*release, c.expected) << c.what;
    }
}

TEST(ParseRelease, CarriageReturnAtTheEndOfTheJsonIsSigned) {
    const auto key = maker();
    const std::string json = description_json("1", 5, digest);
    // Signed with the carriage return: accepted. Signed without it but sent with it: refused.
    EXPECT_TRUE(parse(signed_description(json + "\r", key)).has_value());
    // Put together by hand because signed_description signs exactly the text it is given. Here the
    // signature covers the JSON alone, while the line before the line feed also holds a carriage
    // return. The parser must not trim that byte as it does the one after a signature.
    const std::string unsigned_cr =
        json + "\r\n" + talus::crypto::hex_encode(talus::crypto::ed25519::sign(key.seed.bytes(), bytes_of(json)));
    EXPECT_EQ(parse(unsigned_cr).error(), talus::damaged_description_text);
}

// Faults in the signature line and faults in the JSON must give the same error text. The JSON
// faults are signed with the right key, so they pass the signature check and are refused for their
// content.
TEST(ParseRelease, RefusesEveryFault) {
    const auto key = maker();
    const auto other = signing_key(0x22);
    const std::string json = description_json("1", 5, digest);
    const std::string good = signed_description(json, key);
    std::string changed_byte = good;
    // Flipping the lowest bit changes one character and keeps the length, so the line feed and the
    // signature stay where they were.
    changed_byte[3] ^= 0x01;
    std::string changed_signature = good;
    // The replacement differs from the old digit and is still hex, so the line decodes to 64 bytes
    // and fails in the signature check, not in the decoding.
    changed_signature.back() = changed_signature.back() == '0' ? '1' : '0';
    // 128 hex digits, without the line feed before them. The cases below cut this to 127, extend
    // it to 129 or break it up.
    const std::string signature = good.substr(json.size() + 1);
    const auto sign = [&](std::string_view text) { return signed_description(text, key); };

    struct Case {
        std::string_view what;
        std::string description;
    };
    // The size 18446744073709551616 is one more than an unsigned 64-bit integer can hold, so it
    // must not wrap round to 0 or be rounded. The texts with a NUL are given a length, since a
    // plain literal would end at the NUL and the case would test nothing.
    const Case cases[] = {
        {"empty", ""},
        {"no line feed", json + signature},
        {"line feed after the signature", good + "\n"},
        {"a byte of the JSON changed", changed_byte},
        {"a byte of the signature changed", changed_signature},
        {"another key's signature", signed_description(json, other)},
        {"127 signature characters", json + "\n" + signature.substr(1)},
        {"129 signature characters", json + "\n" + signature + "0"},
        {"a non-hex character", json + "\n" + signature.substr(0, 127) + "g"},
        {"signature split by a space", json + "\n" + signature.substr(0, 64) + " " + signature.substr(64)},
        {"signature line not UTF-8", json + "\n" + signature + "\xFF"},
        {"size 0", sign(description_json("1", 0, digest))},
        {"size 524288001", sign(description_json("1", 524'288'001, digest))},
        {"size -1", sign(R"({"version":"1","size":-1,"sha256":"x","notes":[]})")},
        {"size 1.5", sign(R"({"version":"1","size":1.5,"sha256":"x","notes":[]})")},
        {"size 5.0", sign(R"({"version":"1","size":5.0,"sha256":"x","notes":[]})")},
        {"size 2^64", sign(R"({"version":"1","size":18446744073709551616,"sha256":"x","notes":[]})")},
        {"size as text", sign(R"({"version":"1","size":"5","sha256":"x","notes":[]})")},
        {"repeated version", sign(R"({"version":"1","version":"2","size":5,"sha256":"x","notes":[]})")},
        {"repeated extra key", sign(R"({"date":1,"date":2,"version":"1","size":5,"sha256":"x","notes":[]})")},
        {"missing notes", sign(R"({"version":"1","size":5,"sha256":"x"})")},
        {"a number in notes", sign(R"({"version":"1","size":5,"sha256":"x","notes":["a",1]})")},
        {"version a number", sign(R"({"version":1,"size":5,"sha256":"x","notes":[]})")},
        {"sha256 null", sign(R"({"version":"1","size":5,"sha256":null,"notes":[]})")},
        {"text after the value", sign(json + " x")},
        {"second value", sign(json + json)},
        {"NUL and text after the value", sign(json + std::string("\0 x", 3))},
        {"NUL after the value", sign(json + std::string(1, '\0'))},
        {"comment", sign(json + " // note")},
        {"not JSON", sign("version 1")},
        {"empty JSON", sign("")},
        {"a string", sign(R"("1")")},
        {"array of three", sign(R"(["1", 5, "x"])")},
        {"array of five", sign(R"(["1", 5, "x", [], 1])")},
        {"array in the wrong order", sign(R"([5, "1", "x", []])")},
        {"invalid UTF-8 in a note", sign("{\"version\":\"1\",\"size\":5,\"sha256\":\"x\",\"notes\":[\"\xC3\"]}")},
    };
    for (const Case& c : cases) {
        const auto release = parse(c.description);
        ASSERT_FALSE(release.has_value()) << c.what;
        EXPECT_EQ(release.error(), talus::damaged_description_text) << c.what;
    }
}

// Bytes are compared from the left as unsigned values: "9" is 0x39 and "10" starts with 0x31, so
// "9" is the greater. Were they signed, 0xC3 would be negative and sort before "z". Dates order
// correctly because their parts have a fixed width: "0900" comes before "1200".
TEST(VersionOrder, ComparesBytes) {
    struct Case {
        std::string_view left;
        std::string_view right;
        std::strong_ordering order;
    };
    const Case cases[] = {
        {"9", "10", std::strong_ordering::greater},             // digits are not numbers
        {"2024.05", "2024.05.01", std::strong_ordering::less},  // a prefix is older
        {"2024.05.01.1200", "2024.05.01.1200", std::strong_ordering::equal},
        {"2024.05.01.0900", "2024.05.01.1200", std::strong_ordering::less},
        {"2024.12.31.2359", "2025.01.01.0000", std::strong_ordering::less},
        {"", "0", std::strong_ordering::less},
        {"z", "\xC3\xA9", std::strong_ordering::less},  // bytes above 0x7F sort after ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(talus::compare_versions(c.left, c.right), c.order) << c.left << " / " << c.right;
    }
}

TEST(ReleaseJson, HasTheFourMembersInByteOrder) {
    const talus::Release release{"2024.05.01.1200", 7, "ab", {"a \"quoted\" note", "ещё"}};
    EXPECT_EQ(talus::release_json(release).dump(),
              R"({"notes":["a \"quoted\" note","ещё"],"sha256":"ab","size":7,"version":"2024.05.01.1200"})");
}

TEST(ReleaseKey, DecodesOnlyValidPoints) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    // Either case of hex is accepted, one digit too few or two too many are not. The text starting
    // with 02 is hex throughout and still refused, because its bytes are not a point on the curve.
    const Case cases[] = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
        {"D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A", true},
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511", false},
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a00", false},
        {"z75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", false},
        {"0200000000000000000000000000000000000000000000000000000000000000", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(talus::decode_release_key(c.text).has_value(), c.valid) << c.text;
    }
}

// Finds an unusable key in the build settings here, before a program built with it would end in
// require_release_key.
TEST(ReleaseKey, TheBuildKeyDecodes) {
    EXPECT_TRUE(talus::decode_release_key(talus::settings::release_key).has_value());
}

// The suffix DeathTest makes GoogleTest run this suite ahead of the ordinary ones. Each statement
// runs in a child process, which must exit with code 1 and write just the expected line to stderr.
// The two texts fail at different points: one is not hex, the other is not a valid point.
TEST(ReleaseKeyDeathTest, AnUnusableKeyEndsTheProcessWithTheKeyText) {
    for (std::string_view text : {"not hex", "0200000000000000000000000000000000000000000000000000000000000000"}) {
        EXPECT_EXIT((void)talus::require_release_key(text), ::testing::ExitedWithCode(1), "^ключ\n$") << text;
    }
    EXPECT_EQ(talus::require_release_key(talus::settings::release_key), talus::release_key());
}
