#include "secret.hpp"

namespace talus::crypto {

void wipe(std::span<std::uint8_t> bytes) {
    // Stores through a volatile pointer are observable behaviour, so they stay.
    volatile std::uint8_t* out = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[i] = 0;
    }
}

void wipe(std::string& text) {
    // Growing to the capacity never reallocates, and makes the whole buffer
    // the text's own to overwrite.
    text.resize(text.capacity());
    wipe({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    text.clear();
}

}  // namespace talus::crypto
