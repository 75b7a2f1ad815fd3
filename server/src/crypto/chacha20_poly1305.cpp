/*
 * Encrypts and decrypts single messages with ChaCha20-Poly1305 through libgcrypt. Both directions
 * get a fresh handle from the same setup step, process the whole message in one call and then take
 * the tag. The sealed form is the ciphertext followed by its tag. Bad input to decryption gives an
 * empty optional, while a library failure aborts.
 */
#include "chacha20_poly1305.hpp"

#include <gcrypt.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "compare.hpp"
#include "library.hpp"
#include "secret.hpp"

namespace talus::crypto::chacha20_poly1305 {
namespace {

struct CipherDeleter {
    void operator()(gcry_cipher_hd_t handle) const { gcry_cipher_close(handle); }  // wipes the key schedule
};
using Cipher = std::unique_ptr<gcry_cipher_handle, CipherDeleter>;

// A handle keyed and positioned at the start of one message. Failures here
// mean a broken library or no memory, never bad input: the sizes are fixed.
Cipher start(std::span<const std::uint8_t, key_size> key, std::span<const std::uint8_t, nonce_size> nonce,
             std::span<const std::uint8_t> associated_data) {
    initialize_library();
    gcry_cipher_hd_t handle = nullptr;
    if (gcry_cipher_open(&handle, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0) {
        std::abort();
    }
    Cipher cipher(handle);
    // The order matters: the key first, then the nonce, then the associated data, which has to be
    // in before any message bytes.
    if (gcry_cipher_setkey(handle, key.data(), key.size()) != 0 ||
        gcry_cipher_setiv(handle, nonce.data(), nonce.size()) != 0 ||
        gcry_cipher_authenticate(handle, associated_data.data(), associated_data.size()) != 0) {
        std::abort();
    }
    return cipher;
}

}  // namespace

// The caller must never use the same key and nonce for two messages: the keystream would repeat
// and the tags could be forged.
std::vector<std::uint8_t> seal(std::span<const std::uint8_t, key_size> key,
                               std::span<const std::uint8_t, nonce_size> nonce,
                               std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext) {
    const Cipher cipher = start(key, nonce, associated_data);
    // The ciphertext is as long as the plaintext, so 5 bytes become 21 and an empty plaintext
    // becomes a bare tag.
    std::vector<std::uint8_t> sealed(plaintext.size() + tag_size);
    // The final call marks the next encrypt as the last one, and the tag can be read only after
    // it.
    if (gcry_cipher_final(cipher.get()) != 0 ||
        gcry_cipher_encrypt(cipher.get(), sealed.data(), plaintext.size(), plaintext.data(), plaintext.size()) != 0 ||
        gcry_cipher_gettag(cipher.get(), sealed.data() + plaintext.size(), tag_size) != 0) {
        std::abort();
    }
    return sealed;
}

std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t, key_size> key,
                                              std::span<const std::uint8_t, nonce_size> nonce,
                                              std::span<const std::uint8_t> associated_data,
                                              std::span<const std::uint8_t> sealed) {
    // Without this check the subtraction below would wrap around. Exactly 16 bytes is allowed and
    // means an empty message.
    if (sealed.size() < tag_size) {
        return std::nullopt;
    }
    const auto ciphertext = sealed.first(sealed.size() - tag_size);
    const auto tag = sealed.last(tag_size);
    const Cipher cipher = start(key, nonce, associated_data);
    std::vector<std::uint8_t> plaintext(ciphertext.size());
    // Holds the correct tag for whatever ciphertext came in, even a forged one, so it is kept as a
    // secret.
    SecretBytes<tag_size> expected;
    if (gcry_cipher_final(cipher.get()) != 0 ||
        gcry_cipher_decrypt(cipher.get(), plaintext.data(), plaintext.size(), ciphertext.data(), ciphertext.size()) !=
            0 ||
        gcry_cipher_gettag(cipher.get(), expected.bytes().data(), tag_size) != 0) {
        std::abort();
    }
    // An ordinary comparison may stop at the first difference, and its timing would then tell how
    // much of a guessed tag was right.
    if (!constant_time_equal(expected.bytes(), tag)) {
        wipe(plaintext);  // unauthenticated bytes never leave
        return std::nullopt;
    }
    return plaintext;
}

}  // namespace talus::crypto::chacha20_poly1305
