#include "secret.hpp"

namespace talus::crypto {

void wipe(std::span<std::uint8_t> bytes) {
    // Stores through a volatile pointer are observable behaviour, so they stay.
    volatile std::uint8_t* out = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[i] = 0;
    }
}

namespace {

template <typename Char>
void wipe_text(std::basic_string<Char>& text) {
    // Growing to the capacity never reallocates, and makes the whole buffer
    // the text's own to overwrite.
    text.resize(text.capacity());
    wipe({reinterpret_cast<std::uint8_t*>(text.data()), text.size() * sizeof(Char)});
    text.clear();
}

}  // namespace

void wipe(std::string& text) { wipe_text(text); }
void wipe(std::u16string& text) { wipe_text(text); }

}  // namespace talus::crypto
