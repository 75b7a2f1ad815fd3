/*
 * Computes BLAKE2s digests and HMACs with libgcrypt. Each call opens its own handle, feeds it the
 * parts in order and copies the result out, so no hashing state is shared between calls. Library
 * failures abort the process, as the return types have no way to report them.
 */
#include "blake2s.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "library.hpp"

namespace talus::crypto {
namespace {

struct DigestDeleter {
    void operator()(gcry_md_hd_t handle) const { gcry_md_close(handle); }
};
struct MacDeleter {
    void operator()(gcry_mac_hd_t handle) const { gcry_mac_close(handle); }  // wipes the keyed state
};

}  // namespace

Blake2sDigest blake2s(std::initializer_list<std::span<const std::uint8_t>> parts) {
    initialize_library();
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, GCRY_MD_BLAKE2S_256, 0) != 0) {
        std::abort();
    }
    const std::unique_ptr<gcry_md_handle, DigestDeleter> owned(handle);
    // Only the joined bytes count, not the boundaries: {"ab", "c"} and {"a", "bc"} give the same
    // digest.
    for (const auto part : parts) {
        gcry_md_write(handle, part.data(), part.size());
    }
    Blake2sDigest digest{};
    // The result points into memory of the handle, so it is copied before owned closes it.
    const unsigned char* result = gcry_md_read(handle, GCRY_MD_BLAKE2S_256);
    if (result == nullptr) {
        std::abort();
    }
    std::copy_n(result, digest.size(), digest.begin());
    return digest;
}

SecretBytes<blake2s_size> hmac_blake2s(std::span<const std::uint8_t> key,
                                       std::initializer_list<std::span<const std::uint8_t>> parts) {
    initialize_library();
    gcry_mac_hd_t handle = nullptr;
    if (gcry_mac_open(&handle, GCRY_MAC_HMAC_BLAKE2S_256, 0, nullptr) != 0) {
        std::abort();
    }
    const std::unique_ptr<gcry_mac_handle, MacDeleter> owned(handle);
    if (gcry_mac_setkey(handle, key.data(), key.size()) != 0) {
        std::abort();
    }
    for (const auto part : parts) {
        if (gcry_mac_write(handle, part.data(), part.size()) != 0) {
            std::abort();
        }
    }
    SecretBytes<blake2s_size> mac;
    // Passes the buffer's capacity in and receives the number of bytes written. Anything but the
    // full 32 aborts, so a short MAC is never used as a key.
    std::size_t length = mac.size();
    if (gcry_mac_read(handle, mac.bytes().data(), &length) != 0 || length != mac.size()) {
        std::abort();
    }
    return mac;
}

}  // namespace talus::crypto
