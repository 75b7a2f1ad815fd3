#include "server/src/account/noise_nk.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "server/src/crypto/hex.hpp"

using namespace talus;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(const nlohmann::json& text) { return crypto::hex_decode(text.get<std::string>()).value(); }

std::string hex(std::span<const std::uint8_t> bytes) { return crypto::hex_encode(bytes); }

noise::PrivateKey private_key(const nlohmann::json& text) {
    noise::PrivateKey key;
    EXPECT_TRUE(crypto::hex_decode_into(text.get<std::string>(), key.bytes()));
    return key;
}

std::array<std::uint8_t, 32> key_bytes(const nlohmann::json& text) {
    std::array<std::uint8_t, 32> key{};
    EXPECT_TRUE(crypto::hex_decode_into(text.get<std::string>(), key));
    return key;
}

// Every vector of both files (tests/vectors/README.md names their sources).
std::vector<nlohmann::json> all_vectors() {
    std::vector<nlohmann::json> vectors;
    for (const char* name : {"noise_nk_25519_chachapoly_blake2s.json", "noise_nk_empty_prologue_peer.json"}) {
        std::ifstream file(talus::platform::path_from_utf8(std::string(TALUS_VECTORS_FOLDER) + "/" + name));
        nlohmann::json document = nlohmann::json::parse(file);
        for (nlohmann::json& vector : document.at("vectors")) {
            vector["file"] = name;
            vectors.push_back(std::move(vector));
        }
    }
    return vectors;
}

// A full handshake between our two sides, with the ephemerals of a vector.
struct Pair {
    noise::NkInitiator initiator;
    noise::NkResponder responder;
};
Pair pair_for(const nlohmann::json& v) {
    const Bytes prologue = from_hex(v.at("init_prologue"));
    return Pair{
        noise::NkInitiator(key_bytes(v.at("init_remote_static")), prologue, private_key(v.at("init_ephemeral"))),
        noise::NkResponder(noise::StaticKey(key_bytes(v.at("resp_static"))), from_hex(v.at("resp_prologue")),
                           private_key(v.at("resp_ephemeral")))};
}

const nlohmann::json& first_vector_with_empty_payloads() {
    static const nlohmann::json vector = [] {
        for (const nlohmann::json& v : all_vectors()) {
            if (v.at("messages")[0].at("payload") == "" && v.at("init_prologue") == "") {
                return v;
            }
        }
        throw std::runtime_error("no vector with empty payloads");
    }();
    return vector;
}

}  // namespace

TEST(NoiseNk, ReproducesEveryVectorByteForByte) {
    const std::vector<nlohmann::json> vectors = all_vectors();
    ASSERT_EQ(vectors.size(), 7u);
    for (const nlohmann::json& v : vectors) {
        SCOPED_TRACE(v.at("file").get<std::string>() + " " +
                     v.value("comment", v.at("init_prologue").get<std::string>()));
        const auto& messages = v.at("messages");
        Pair sides = pair_for(v);

        const auto first = sides.initiator.write_message(from_hex(messages[0].at("payload")));
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(hex(*first), messages[0].at("ciphertext").get<std::string>());
        const auto request = sides.responder.read_message(*first);
        ASSERT_TRUE(request) << request.error();
        EXPECT_EQ(hex(*request), messages[0].at("payload").get<std::string>());

        const auto second = sides.responder.write_message(from_hex(messages[1].at("payload")));
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(hex(*second), messages[1].at("ciphertext").get<std::string>());
        const auto response = sides.initiator.read_message(*second);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(hex(*response), messages[1].at("payload").get<std::string>());

        if (v.contains("handshake_hash")) {
            EXPECT_EQ(hex(sides.initiator.handshake_hash()), v.at("handshake_hash").get<std::string>());
            EXPECT_EQ(hex(sides.responder.handshake_hash()), v.at("handshake_hash").get<std::string>());
        }
    }
}

TEST(NoiseNk, TheResponderKeyOfEachVectorDerivesItsPublicKey) {
    for (const nlohmann::json& v : all_vectors()) {
        EXPECT_EQ(hex(crypto::x25519::public_key(key_bytes(v.at("resp_static")))),
                  v.at("init_remote_static").get<std::string>());
    }
}

TEST(NoiseNk, AnyChangedByteOfEitherMessageIsRefused) {
    const nlohmann::json& v = first_vector_with_empty_payloads();
    const Bytes first = from_hex(v.at("messages")[0].at("ciphertext"));
    const Bytes second = from_hex(v.at("messages")[1].at("ciphertext"));
    for (std::size_t at = 0; at < first.size(); ++at) {
        Pair sides = pair_for(v);
        Bytes changed = first;
        changed[at] ^= 0x01;
        EXPECT_FALSE(sides.responder.read_message(changed)) << "first message, byte " << at;
    }
    for (std::size_t at = 0; at < second.size(); ++at) {
        Pair sides = pair_for(v);
        ASSERT_TRUE(sides.initiator.write_message({}));
        Bytes changed = second;
        changed[at] ^= 0x80;
        EXPECT_FALSE(sides.initiator.read_message(changed)) << "second message, byte " << at;
    }
}

TEST(NoiseNk, RefusesMessagesOfTheWrongSizeOrOrder) {
    const nlohmann::json& v = first_vector_with_empty_payloads();
    const Bytes second = from_hex(v.at("messages")[1].at("ciphertext"));
    struct Case {
        const char* name;
        Bytes message;
    };
    const Case short_answers[] = {
        {"empty", {}},
        {"only an ephemeral key", Bytes(second.begin(), second.begin() + 32)},
        {"one byte short of a tag", Bytes(second.begin(), second.end() - 1)},
    };
    for (const Case& c : short_answers) {
        Pair sides = pair_for(v);
        ASSERT_TRUE(sides.initiator.write_message({}));
        EXPECT_FALSE(sides.initiator.read_message(c.message)) << c.name;
    }
    Pair sides = pair_for(v);
    EXPECT_FALSE(sides.initiator.read_message(second)) << "an answer before the request";
    EXPECT_FALSE(sides.responder.write_message({})) << "an answer before reading the request";
    ASSERT_TRUE(sides.initiator.write_message({}));
    EXPECT_FALSE(sides.initiator.write_message({})) << "a second request";

    Pair failed = pair_for(v);
    ASSERT_FALSE(failed.initiator.write_message(Bytes(noise::max_message_size, 0)));
    EXPECT_FALSE(failed.initiator.read_message(second)) << "an answer after a request that failed";
}

TEST(NoiseNk, TheLargestPayloadFitsTheFrameworkLimitAndOneMoreByteDoesNot) {
    const nlohmann::json& v = first_vector_with_empty_payloads();
    const Bytes largest(noise::max_message_size - noise::message_overhead, 0x41);
    Pair fits = pair_for(v);
    const auto message = fits.initiator.write_message(largest);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->size(), noise::max_message_size);
    EXPECT_EQ(fits.responder.read_message(*message).value(), largest);

    Pair too_long = pair_for(v);
    EXPECT_FALSE(too_long.initiator.write_message(Bytes(largest.size() + 1, 0x41)));
}

TEST(NoiseNk, AResponderWithAnotherStaticKeyCannotReadTheRequest) {
    const nlohmann::json& v = first_vector_with_empty_payloads();
    Pair sides = pair_for(v);
    const auto first = sides.initiator.write_message({});
    ASSERT_TRUE(first);
    std::array<std::uint8_t, 32> other_key = key_bytes(v.at("resp_static"));
    other_key[0] ^= 0x40;
    noise::NkResponder impostor(noise::StaticKey(other_key), {}, private_key(v.at("resp_ephemeral")));
    EXPECT_FALSE(impostor.read_message(*first));
}

TEST(NoiseNk, ASmallOrderEphemeralKeyIsRefused) {
    const nlohmann::json& v = first_vector_with_empty_payloads();
    Pair sides = pair_for(v);
    Bytes first(noise::message_overhead, 0);  // u = 0 is of small order
    EXPECT_FALSE(sides.responder.read_message(first));
}

TEST(NoiseNk, RandomEphemeralsStillAgree) {
    const nlohmann::json& v = first_vector_with_empty_payloads();
    const std::array<std::uint8_t, 32> static_private = key_bytes(v.at("resp_static"));
    noise::NkInitiator initiator(crypto::x25519::public_key(static_private), {});
    noise::NkResponder responder(noise::StaticKey(static_private), {});
    const Bytes request{'h', 'i'};
    const Bytes answer{'o', 'k'};
    EXPECT_EQ(responder.read_message(initiator.write_message(request).value()).value(), request);
    EXPECT_EQ(initiator.read_message(responder.write_message(answer).value()).value(), answer);
    EXPECT_EQ(hex(initiator.handshake_hash()), hex(responder.handshake_hash()));
}
