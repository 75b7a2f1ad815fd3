#pragma once

#include <cstdint>
#include <span>

namespace talus::crypto {

// Fills the buffer from libgcrypt's strong random generator (for keys and
// ephemeral secrets). Cannot fail: libgcrypt ends the process if its entropy
// source is broken.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace talus::crypto
