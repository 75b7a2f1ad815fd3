#include "release_signing.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/environment.hpp"
#include "server/src/crypto/hex.hpp"
#include "talus/build_settings.hpp"

namespace talus::testing {

SigningKey signing_key(std::uint8_t fill) {
    SigningKey key;
    std::fill(key.seed.bytes().begin(), key.seed.bytes().end(), fill);
    key.public_key = crypto::ed25519::public_key_from_seed(key.seed.bytes());
    return key;
}

std::optional<SigningKey> build_signing_key() {
    std::ifstream file(platform::path_from_utf8(std::string(settings::dev_keys_folder) + "/release.key"));
    std::string text;
    std::getline(file, text);
    SigningKey key;
    if (!crypto::hex_decode_into(text, key.seed.bytes())) {
        return std::nullopt;
    }
    key.public_key = crypto::ed25519::public_key_from_seed(key.seed.bytes());
    if (crypto::hex_encode(key.public_key) != settings::release_key) {
        return std::nullopt;
    }
    return key;
}

std::string signed_description(std::string_view json, const SigningKey& key, std::string_view separator,
                               std::string_view after) {
    const auto signature = crypto::ed25519::sign(key.seed.bytes(), bytes_of(json));
    return std::string(json) + std::string(separator) + crypto::hex_encode(signature) + std::string(after);
}

std::string description_json(std::string_view version, std::uint64_t size, std::string_view sha256,
                             const std::vector<std::string>& notes) {
    nlohmann::ordered_json object{{"version", version}, {"size", size}, {"sha256", sha256}, {"notes", notes}};
    return object.dump();
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace talus::testing
