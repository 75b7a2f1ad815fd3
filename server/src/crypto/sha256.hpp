#pragma once

#include <array>
#include <cstdint>
#include <span>

// libgcrypt's digest handle, kept out of this header.
struct gcry_md_handle;

namespace talus::crypto {

inline constexpr std::size_t sha256_size = 32;  // bytes of a SHA-256 digest
using Sha256Digest = std::array<std::uint8_t, sha256_size>;

// Incremental SHA-256 (FIPS 180-4): update with blocks of any size, then
// finish once. Movable, not copyable; finish() may be called only once.
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void update(std::span<const std::uint8_t> bytes);
    [[nodiscard]] Sha256Digest finish();

private:
    ::gcry_md_handle* handle_;
};

// The digest of one buffer.
[[nodiscard]] Sha256Digest sha256(std::span<const std::uint8_t> bytes);

}  // namespace talus::crypto
