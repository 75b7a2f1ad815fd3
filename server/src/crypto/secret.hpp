#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace talus::crypto {

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipe(std::span<std::uint8_t> bytes);

// Fixed-size secret bytes (a private seed, a shared key) that are wiped when
// they go out of scope or are moved from. Not copyable, so that no stray copy
// outlives the original.
template <std::size_t Size>
class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            wipe(other.bytes_);
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(bytes_); }

    static constexpr std::size_t size() { return Size; }
    [[nodiscard]] std::span<std::uint8_t, Size> bytes() { return bytes_; }
    [[nodiscard]] std::span<const std::uint8_t, Size> bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, Size> bytes_{};
};

}  // namespace talus::crypto
