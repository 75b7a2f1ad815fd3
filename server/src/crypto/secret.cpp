#include "secret.hpp"

namespace talus::crypto {

void wipe(std::span<std::uint8_t> bytes) {
    // Stores through a volatile pointer are observable behaviour, so they stay.
    volatile std::uint8_t* out = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[i] = 0;
    }
}

}  // namespace talus::crypto
