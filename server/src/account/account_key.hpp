#pragma once

#include <optional>
#include <string_view>

#include "server/src/account/noise_nk.hpp"

namespace talus::account {

// The service's static public key from its text form: white space trimmed
// from both ends, then exactly 64 hexadecimal digits of either case, first
// pair first. Nothing for any other text.
[[nodiscard]] std::optional<noise::PublicKey> parse_account_key(std::string_view text);

}  // namespace talus::account
