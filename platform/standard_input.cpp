/*
 * Serves exact-length reads from a buffer that is refilled by single system reads. The bytes from
 * begin_ up to end_ are still unread, and a refill overwrites the buffer, so it may happen only
 * when the two are equal.
 */
#include "standard_input.hpp"

#include <algorithm>
#include <cstring>

namespace talus::platform {

std::expected<bool, std::string> StandardInput::refill() {
    auto got = read_standard_input(buffer_);
    if (!got) {
        return std::unexpected(got.error());
    }
    begin_ = 0;
    end_ = *got;
    return end_ > 0;
}

std::expected<bool, std::string> StandardInput::at_end() {
    if (begin_ < end_) {
        return false;
    }
    // This may block, and the bytes it fetches stay buffered for the next read_exact.
    auto filled = refill();
    if (!filled) {
        return std::unexpected(filled.error());
    }
    return !*filled;
}

std::expected<void, std::string> StandardInput::read_exact(std::span<std::uint8_t> buffer) {
    while (!buffer.empty()) {
        if (begin_ == end_) {
            auto filled = refill();
            if (!filled) {
                return std::unexpected(filled.error());
            }
            if (!*filled) {
                return std::unexpected(unexpected_end_text);
            }
        }
        // A request larger than what is buffered takes several rounds.
        const std::size_t count = std::min(buffer.size(), end_ - begin_);
        std::memcpy(buffer.data(), buffer_.data() + begin_, count);
        begin_ += count;
        buffer = buffer.subspan(count);
    }
    return {};
}

std::expected<void, std::string> StandardInput::write_all(std::span<const std::uint8_t> /*bytes*/) {
    return std::unexpected(write_zero_text);
}

}  // namespace talus::platform
