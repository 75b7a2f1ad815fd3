#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/src/crypto/ed25519.hpp"
#include "src/lib/release_key.hpp"

namespace talus::testing {

// A signing key pair made from a fixed seed, so that failures reproduce.
struct SigningKey {
    crypto::ed25519::Seed seed;
    ReleaseKey public_key{};
};
[[nodiscard]] SigningKey signing_key(std::uint8_t fill);

// The pair of the build's release key when it is the development key of
// dev/keys; nothing when the build was configured with another key.
[[nodiscard]] std::optional<SigningKey> build_signing_key();

// json, then `separator`, then the hex signature of exactly the json bytes,
// then `after`: the description a publisher writes when separator is "\n"
// and after is empty.
[[nodiscard]] std::string signed_description(std::string_view json, const SigningKey& key,
                                             std::string_view separator = "\n", std::string_view after = "");

// A description object with these fields, compact.
[[nodiscard]] std::string description_json(std::string_view version, std::uint64_t size, std::string_view sha256,
                                           const std::vector<std::string>& notes = {});

[[nodiscard]] std::vector<std::uint8_t> bytes_of(std::string_view text);

}  // namespace talus::testing
