// The primitives under the Noise handshake, each against its RFC's own
// example, so that a fault shows in the primitive rather than in a handshake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/src/crypto/blake2s.hpp"
#include "server/src/crypto/chacha20_poly1305.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/x25519.hpp"

using namespace talus;

namespace {

template <std::size_t Size>
std::array<std::uint8_t, Size> bytes(std::string_view hex) {
    std::array<std::uint8_t, Size> out{};
    EXPECT_TRUE(crypto::hex_decode_into(hex, out)) << hex;
    return out;
}

std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// RFC 7748 section 6.1.
TEST(X25519, Rfc7748DiffieHellman) {
    const auto alice = bytes<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = bytes<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const auto alice_public = crypto::x25519::public_key(alice);
    const auto bob_public = crypto::x25519::public_key(bob);
    EXPECT_EQ(crypto::hex_encode(alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(crypto::hex_encode(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(crypto::hex_encode(crypto::x25519::shared_secret(alice, bob_public).value().bytes()), shared);
    EXPECT_EQ(crypto::hex_encode(crypto::x25519::shared_secret(bob, alice_public).value().bytes()), shared);
}

TEST(X25519, APublicKeyOfSmallOrderGivesNoSecret) {
    const auto alice = bytes<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    // u = 0 and u = 1 are points of small order.
    for (const char* point : {"0000000000000000000000000000000000000000000000000000000000000000",
                              "0100000000000000000000000000000000000000000000000000000000000000"}) {
        EXPECT_FALSE(crypto::x25519::shared_secret(alice, bytes<32>(point))) << point;
    }
}

// RFC 8439 section 2.8.2: the tag of the example, and the round trip.
TEST(ChaCha20Poly1305, Rfc8439Example) {
    const auto key = bytes<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = bytes<12>("070000004041424344454647");
    const auto associated = bytes<12>("50515253c0c1c2c3c4c5c6c7");
    const std::string_view plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
        "be it.";
    namespace aead = crypto::chacha20_poly1305;
    const std::vector<std::uint8_t> sealed = aead::seal(key, nonce, associated, text_bytes(plaintext));
    ASSERT_EQ(sealed.size(), plaintext.size() + aead::tag_size);
    EXPECT_EQ(crypto::hex_encode(std::span(sealed).first(16)), "d31a8d34648e60db7b86afbc53ef7ec2");
    EXPECT_EQ(crypto::hex_encode(std::span(sealed).last(aead::tag_size)), "1ae10b594f09e26a7e902ecbd0600691");
    const auto opened = aead::open(key, nonce, associated, sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);

    std::vector<std::uint8_t> changed = sealed;
    changed.back() ^= 1;
    EXPECT_FALSE(aead::open(key, nonce, associated, changed));
    EXPECT_FALSE(aead::open(key, nonce, {}, sealed)) << "other associated data";
    EXPECT_FALSE(aead::open(key, nonce, associated, std::span(sealed).first(aead::tag_size - 1)))
        << "shorter than a tag";
}

// RFC 7693 appendix B, and the parts joined as one.
TEST(Blake2s, Rfc7693ExampleAndParts) {
    EXPECT_EQ(crypto::hex_encode(crypto::blake2s({text_bytes("abc")})),
              "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
    EXPECT_EQ(crypto::blake2s({text_bytes("a"), text_bytes(""), text_bytes("bc")}),
              crypto::blake2s({text_bytes("abc")}));
    const auto joined = crypto::hmac_blake2s(text_bytes("key"), {text_bytes("ab"), text_bytes("c")});
    const auto whole = crypto::hmac_blake2s(text_bytes("key"), {text_bytes("abc")});
    EXPECT_EQ(crypto::hex_encode(joined.bytes()), crypto::hex_encode(whole.bytes()));
}
