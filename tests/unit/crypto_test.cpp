/*
 * Checks signatures, digests, hex text, byte comparison and the wiping of secrets against
 * published vectors, tables of edge cases and fresh random input. Hex helpers turn the vector text
 * into the arrays and byte vectors that the calls take, so a fault in the hex decoder also shows
 * up in the signature tests. The Ed25519 vectors come from a file named by the
 * TALUS_ED25519_VECTORS macro and are parsed anew by each test that needs them. No test changes
 * state that another one reads, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/bytes.hpp"
#include "platform/environment.hpp"
#include "server/src/crypto/compare.hpp"
#include "server/src/crypto/ed25519.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/random.hpp"
#include "server/src/crypto/secret.hpp"
#include "server/src/crypto/sha256.hpp"

using talus::bytes_of;

namespace crypto = talus::crypto;
namespace ed25519 = talus::crypto::ed25519;

namespace {

// Malformed text makes value() throw, which fails the calling test. Empty text gives an empty
// vector, so an empty message is usable input.
std::vector<std::uint8_t> from_hex(std::string_view text) { return crypto::hex_decode(text).value(); }

// Size is the number of bytes, half the number of digits: 64 digits for a 32-byte key. A mismatch
// is recorded with EXPECT, because ASSERT cannot be used in a function that returns a value; the
// test then goes on with whatever the array holds.
template <std::size_t Size>
std::array<std::uint8_t, Size> array_from_hex(std::string_view text) {
    std::array<std::uint8_t, Size> out{};
    EXPECT_TRUE(crypto::hex_decode_into(text, out)) << text;
    return out;
}

// A file that cannot be opened makes parse throw, and a document without "vectors" makes at throw,
// so neither passes as an empty list.
nlohmann::json rfc8032_vectors() {
    std::ifstream file(talus::platform::path_from_utf8(TALUS_ED25519_VECTORS));
    return nlohmann::json::parse(file).at("vectors");
}

}  // namespace

// RFC 8032 section 7.1 (tests/vectors/ed25519_rfc8032.json).
TEST(Ed25519, Rfc8032Vectors) {
    const auto vectors = rfc8032_vectors();
    // Without the fixed count, a shortened or empty list would let the loop below pass with fewer
    // cases.
    ASSERT_EQ(vectors.size(), 5U);
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.at("name").get<std::string>());
        const auto seed = array_from_hex<32>(vector.at("secret_key").get<std::string>());
        const auto public_key = array_from_hex<32>(vector.at("public_key").get<std::string>());
        const auto message = from_hex(vector.at("message").get<std::string>());
        const auto signature = array_from_hex<64>(vector.at("signature").get<std::string>());

        EXPECT_EQ(ed25519::public_key_from_seed(seed), public_key);
        // Ed25519 signing is deterministic, so the whole signature can be compared, not just
        // verified.
        EXPECT_EQ(ed25519::sign(seed, message), signature);
        EXPECT_TRUE(ed25519::is_valid_public_key(public_key));
        EXPECT_TRUE(ed25519::verify(public_key, message, signature));

        // Any flipped bit of message or signature breaks it.
        auto changed_signature = signature;
        // Byte 0 belongs to R, the first half of the signature. The second change starts again
        // from the intact signature and hits byte 63, the top byte of S, so each half is tested
        // alone.
        changed_signature[0] ^= 0x01;
        EXPECT_FALSE(ed25519::verify(public_key, message, changed_signature));
        changed_signature = signature;
        changed_signature[63] ^= 0x10;
        EXPECT_FALSE(ed25519::verify(public_key, message, changed_signature));
        auto longer = message;
        // Appending a byte also works for an empty message, which has no bit to flip.
        longer.push_back(0);
        EXPECT_FALSE(ed25519::verify(public_key, longer, signature));
    }
}

// RFC 8032 5.1.7: S must be below the group order L; S + L is the same
// scalar but another signature text, and is refused.
TEST(Ed25519, ScalarOfTheSignatureMustBeBelowTheGroupOrder) {
    const auto vectors = rfc8032_vectors();
    const auto& vector = vectors[1];
    const auto public_key = array_from_hex<32>(vector.at("public_key").get<std::string>());
    const auto message = from_hex(vector.at("message").get<std::string>());
    const auto signature = array_from_hex<64>(vector.at("signature").get<std::string>());
    // L, little-endian.
    const auto order = array_from_hex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // A signature is R in bytes 0 to 31 and S in bytes 32 to 63. Only S is replaced, so a refusal
    // comes from the scalar alone.
    const auto with_scalar = [&](const std::array<std::uint8_t, 32>& scalar) {
        auto changed = signature;
        std::copy(scalar.begin(), scalar.end(), changed.begin() + 32);
        return changed;
    };
    std::array<std::uint8_t, 32> s_plus_l{};
    unsigned carry = 0;
    // Both numbers are little-endian, so the addition runs from index 0 upwards with the carry.
    // For example 0x20 + 0xed = 0x10d stores 0x0d and carries 1. S is below L and L is below
    // 2^253, so the sum fits in 32 bytes and the last carry is zero.
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = signature[32 + i] + order[i] + carry;
        s_plus_l[i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    std::array<std::uint8_t, 32> top_bit = order;
    // Replaces the top byte 0x10 of L, which makes the scalar at least 2^255 and so far above the
    // order.
    top_bit[31] = 0x80;
    struct Case {
        std::string_view what;
        ed25519::Signature signature;
        bool valid;
    };
    // The first row is the control: it shows that key, message and signature belong together, so
    // the other rows can fail only because of their S.
    const Case cases[] = {
        {"S as signed", signature, true},
        {"S + L", with_scalar(s_plus_l), false},
        {"S = L", with_scalar(order), false},
        {"S with the top bit set", with_scalar(top_bit), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ed25519::verify(public_key, message, c.signature), c.valid) << c.what;
    }
}

// The key and the signature are both well formed, so the refusal has to come from the signature
// equation and not from a format check.
TEST(Ed25519, AnotherKeysSignatureDoesNotVerify) {
    const auto vectors = rfc8032_vectors();
    const auto first_key = array_from_hex<32>(vectors[0].at("public_key").get<std::string>());
    const auto second_message = from_hex(vectors[1].at("message").get<std::string>());
    const auto second_signature = array_from_hex<64>(vectors[1].at("signature").get<std::string>());
    EXPECT_FALSE(ed25519::verify(first_key, second_message, second_signature));
}

// A key is y in little-endian order, with the sign of x in the top bit of the last byte. So 01 and
// zeros mean y = 1, and the same text ending in 80 asks for a negative x; y = 1 has x = 0, which
// has no negative, so that key is refused.
TEST(Ed25519, PublicKeyValidity) {
    struct Case {
        std::string_view key;
        bool valid;
    };
    const Case cases[] = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
        // y = 1: the neutral element, a point of the curve.
        {"0100000000000000000000000000000000000000000000000000000000000000", true},
        // y = 2 and y = 7 have no x on the curve; y = 3 has.
        {"0200000000000000000000000000000000000000000000000000000000000000", false},
        {"0700000000000000000000000000000000000000000000000000000000000000", false},
        {"0300000000000000000000000000000000000000000000000000000000000000", true},
        // y = p (2^255 - 19) is not a canonical encoding; y = p - 1 (with x = 0) is a point.
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
        // x = 0 with the sign bit set.
        {"0100000000000000000000000000000000000000000000000000000000000080", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ed25519::is_valid_public_key(array_from_hex<32>(c.key)), c.valid) << c.key;
    }
}

TEST(Ed25519, GeneratedKeysSignAndVerify) {
    const ed25519::Seed seed = ed25519::generate_seed();
    const ed25519::Seed other = ed25519::generate_seed();
    // The bytes are copied into vectors so that contents are compared. Equal seeds would mean that
    // the generator does not give fresh bytes.
    EXPECT_NE(std::vector(seed.bytes().begin(), seed.bytes().end()),
              std::vector(other.bytes().begin(), other.bytes().end()));
    const auto public_key = ed25519::public_key_from_seed(seed.bytes());
    const auto signature = ed25519::sign(seed.bytes(), bytes_of("build"));
    EXPECT_TRUE(ed25519::verify(public_key, bytes_of("build"), signature));
    // Message and signature are the same as in the line above; only the key differs.
    EXPECT_FALSE(ed25519::verify(ed25519::public_key_from_seed(other.bytes()), bytes_of("build"), signature));
}

// Each input goes through the one-shot call and the incremental object, which must agree. The
// longest has 56 bytes: with the padding byte and the 8-byte length that makes 65, so the padding
// spills into a second 64-byte block.
TEST(Sha256, KnownDigests) {
    struct Case {
        std::string_view input;
        std::string_view digest;
    };
    // FIPS 180-4 examples.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crypto::hex_encode(crypto::sha256(bytes_of(c.input))), c.digest) << c.input;
        crypto::Sha256 incremental;
        incremental.update(bytes_of(c.input));
        EXPECT_EQ(crypto::hex_encode(incremental.finish()), c.digest) << c.input;
    }
}

TEST(Sha256, IncrementalEqualsOneShotForEverySplit) {
    // 300 bytes are four full blocks and a tail of 44, so both full and partial blocks are hashed.
    std::vector<std::uint8_t> data(300);
    crypto::random_bytes(data);
    const auto expected = crypto::sha256(data);
    // Splits around the 64-byte block boundary and empty updates included.
    for (std::size_t first = 0; first <= data.size(); first += 7) {
        crypto::Sha256 hash;
        hash.update(std::span(data).first(first));
        // An empty update in the middle of the stream must leave the state as it was.
        hash.update({});
        for (std::size_t at = first; at < data.size(); at += 13) {
            // The last piece is cut to what is left, since subspan must not reach past the end:
            // with first = 294 it has 6 bytes.
            hash.update(std::span(data).subspan(at, std::min<std::size_t>(13, data.size() - at)));
        }
        EXPECT_EQ(hash.finish(), expected) << first;
    }
}

// The move happens while "ab" is still waiting in an unfilled block, so the buffered bytes and the
// length have to move along with the hash state.
TEST(Sha256, MovedStateContinues) {
    crypto::Sha256 hash;
    hash.update(bytes_of("ab"));
    crypto::Sha256 moved = std::move(hash);
    moved.update(bytes_of("c"));
    EXPECT_EQ(moved.finish(), crypto::sha256(bytes_of("abc")));
}

// Encoding gives lower case, decoding takes both cases. The bad texts include prefixes, signs and
// spaces that common number parsers accept, so a decoder built on one of those would fail here.
TEST(Hex, RoundTripsAndRefusesBadText) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(crypto::hex_encode(bytes), "000fa5ff");
    EXPECT_EQ(crypto::hex_decode("000fa5ff"), bytes);
    EXPECT_EQ(crypto::hex_decode("000FA5FF"), bytes);
    EXPECT_EQ(crypto::hex_decode(""), std::vector<std::uint8_t>{});
    for (std::string_view bad : {"0", "abc", "0g", "0x00", " 00", "00 ", "+0"}) {
        EXPECT_FALSE(crypto::hex_decode(bad).has_value()) << bad;
    }
    std::array<std::uint8_t, 2> two{};
    // The text must fill the array exactly, two digits a byte: four digits fit, three are too few
    // and six are one byte too many.
    EXPECT_TRUE(crypto::hex_decode_into("beef", two));
    EXPECT_FALSE(crypto::hex_decode_into("bee", two));
    EXPECT_FALSE(crypto::hex_decode_into("beefee", two));
}

TEST(ConstantTimeEqual, ComparesLengthAndEveryByte) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // One pair differs only in its last byte and another only in its first, so a comparison that
    // skips either end fails. The results are checked here, not the time taken.
    const Case cases[] = {
        {"", "", true},           {"token", "token", true}, {"token", "tokeN", false}, {"token", "Token", false},
        {"token", "toke", false}, {"", "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crypto::constant_time_equal(bytes_of(c.a), bytes_of(c.b)), c.equal) << c.a << " / " << c.b;
    }
}

TEST(SecretBytes, MoveWipesTheSource) {
    crypto::SecretBytes<4> secret;
    // A non-zero fill is needed to tell wiped bytes from bytes that were never set.
    for (auto& byte : secret.bytes()) {
        byte = 0xAA;
    }
    crypto::SecretBytes<4> moved = std::move(secret);
    for (const auto byte : secret.bytes()) {  // NOLINT(bugprone-use-after-move): the wipe is what is tested
        EXPECT_EQ(byte, 0);
    }
    // The bytes must reach the new object before the old one is cleared.
    for (const auto byte : moved.bytes()) {
        EXPECT_EQ(byte, 0xAA);
    }
}

// A text that shrank keeps its old characters past its end: the whole buffer
// is wiped, for texts inside the object and on the heap, in either width.
template <typename Text>
void expect_whole_buffer_wiped(Text text, std::size_t kept) {
    // Taken before the text shrinks, since the loop below must cover the old length. With 6
    // characters and 2 kept, resize writes a terminator at index 2 and leaves the old characters
    // at 3, 4 and 5.
    const std::size_t filled = text.size();
    text.resize(kept);
    const auto* buffer = text.data();
    crypto::wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), buffer) << "wiped in place, not reallocated";
    // Reads through the saved pointer, beyond the size of the now empty text but inside the buffer
    // it still owns.
    for (std::size_t i = 0; i < filled; ++i) {
        EXPECT_EQ(buffer[i], 0) << "character " << i << " of " << filled;
    }
}

TEST(WipeText, OverwritesTheWholeBufferOfNarrowAndWideTexts) {
    // Six characters fit inside the string object in the common standard libraries, even in the
    // wider type, and 100 need the heap.
    for (const std::size_t size : {std::size_t{6}, std::size_t{100}}) {
        expect_whole_buffer_wiped(std::string(size, 's'), 2);
        expect_whole_buffer_wiped(std::u16string(size, u'п'), 2);
    }
}
