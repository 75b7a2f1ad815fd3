#pragma once

#include <string>
#include <string_view>

namespace talus::platform {

// 16 lowercase hex digits of the 64-bit FNV-1a hash of the bytes: a short,
// stable name derived from a longer text. Not a secret and not collision-proof.
[[nodiscard]] std::string text_key(std::string_view text);

}  // namespace talus::platform
