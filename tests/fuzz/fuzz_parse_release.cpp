// The description reader. The first byte picks the input's role:
//   even: the bytes are a whole description, signature line included (the
//         signature gate and the signature-line rules);
//   odd:  the bytes are the JSON text, signed here with a fixed key, so that
//         the JSON reader behind the gate is reached too. What it accepts is
//         written back as a description, signed, and must read back the same.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "platform/bytes.hpp"
#include "server/src/crypto/ed25519.hpp"
#include "server/src/crypto/hex.hpp"
#include "src/lib/release.hpp"
#include "src/lib/release_description.hpp"

using talus::bytes_of;

namespace {

const talus::crypto::ed25519::Seed& seed() {
    static const auto fixed = [] {
        talus::crypto::ed25519::Seed value;
        for (auto& byte : value.bytes()) {
            byte = 0x5A;
        }
        return value;
    }();
    return fixed;
}

const talus::ReleaseKey& key() {
    static const auto public_key = talus::crypto::ed25519::public_key_from_seed(seed().bytes());
    return public_key;
}

std::string signed_description(std::span<const std::uint8_t> json) {
    std::string text(json.begin(), json.end());
    text.push_back('\n');
    text += talus::crypto::hex_encode(talus::crypto::ed25519::sign(seed().bytes(), json));
    return text;
}

void check_bounds(const talus::Release& release) {
    if (release.size < 1 || release.size > talus::max_release_size) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        if (const auto release = talus::parse_release(input, key())) {
            check_bounds(*release);
        }
        return 0;
    }
    const auto release = talus::parse_release(bytes_of(signed_description(input)), key());
    if (!release) {
        return 0;
    }
    check_bounds(*release);
    const nlohmann::ordered_json object{
        {"version", release->version}, {"size", release->size}, {"sha256", release->sha256}, {"notes", release->notes}};
    const auto again = talus::parse_release(bytes_of(signed_description(bytes_of(object.dump()))), key());
    if (!again || *again != *release) {
        std::abort();
    }
    return 0;
}
