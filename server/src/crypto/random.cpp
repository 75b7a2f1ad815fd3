/*
 * Initialises libgcrypt on demand, then fills the caller's whole buffer with strong random bytes.
 */
#include "random.hpp"

#include <gcrypt.h>

#include "library.hpp"

namespace talus::crypto {

void random_bytes(std::span<std::uint8_t> out) {
    initialize_library();
    gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

}  // namespace talus::crypto
