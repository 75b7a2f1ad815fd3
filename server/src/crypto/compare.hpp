#pragma once

#include <cstdint>
#include <span>

namespace talus::crypto {

// Equality whose running time depends only on the lengths, never on where the
// bytes differ: for tags, keys and tokens an attacker may probe.
[[nodiscard]] bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace talus::crypto
