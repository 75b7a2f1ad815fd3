#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace talus::crypto {

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipe(std::span<std::uint8_t> bytes);

// Overwrites every character the text's buffer holds, also those past its
// end that a shorter text left there, and leaves the text empty.
void wipe(std::string& text);
void wipe(std::u16string& text);

// A text that holds a secret (a request with a password, a ticket, a session
// file's content), wiped when it goes out of scope. It takes the text over
// and wipes what the move left behind; neither copyable nor movable, so that
// no copy outlives it.
class SecretText {
public:
    explicit SecretText(std::string&& text) : text_(std::move(text)) { wipe(text); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe(text_); }

    [[nodiscard]] std::string_view view() const { return text_; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()};
    }

private:
    std::string text_;
};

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
