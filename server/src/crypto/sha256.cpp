/*
 * Computes SHA-256 through libgcrypt, either incrementally on an owned digest handle or in one
 * call for a buffer already in memory.
 */
#include "sha256.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "library.hpp"

namespace talus::crypto {

Sha256::Sha256() : handle_(nullptr) {
    initialize_library();
    // Opening a digest without flags fails only when memory runs out.
    if (gcry_md_open(&handle_, GCRY_MD_SHA256, 0) != 0) {
        std::abort();
    }
}

// Leaves the source with a null handle, which gcry_md_close ignores: it can still be destroyed or
// assigned to, but not updated or finished.
Sha256::Sha256(Sha256&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        // The old handle is released before it is replaced; without the self-check,
        // self-assignment would close the handle being kept.
        gcry_md_close(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Sha256::~Sha256() { gcry_md_close(handle_); }

void Sha256::update(std::span<const std::uint8_t> bytes) { gcry_md_write(handle_, bytes.data(), bytes.size()); }

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    // Reading finalises the digest and returns a pointer into the handle's own memory, so the
    // bytes are copied out.
    const unsigned char* result = gcry_md_read(handle_, GCRY_MD_SHA256);
    std::copy_n(result, digest.size(), digest.begin());
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    initialize_library();
    Sha256Digest digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
    return digest;
}

}  // namespace talus::crypto
