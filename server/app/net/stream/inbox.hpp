#pragma once

// The bytes a connection has received ahead of what it has read: one
// receive usually brings a whole request, so a frame's length, its start and
// its body are taken from here rather than each from the socket.

#include <algorithm>
#include <array>
#include <asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

namespace talus::server {

class Inbox {
public:
    // Room for a request for a file with room to spare; larger frames (an
    // account's sealed request) read their rest straight into place.
    static constexpr std::size_t capacity = 256;

    [[nodiscard]] bool empty() const { return begin_ == end_; }

    // Where the next receive goes. Only asked for when empty or when what is
    // held is less than is wanted, so what is held moves to the front first.
    [[nodiscard]] asio::mutable_buffer space() {
        std::copy(bytes_.begin() + begin_, bytes_.begin() + end_, bytes_.begin());
        end_ -= begin_;
        begin_ = 0;
        return asio::buffer(bytes_.data() + end_, capacity - end_);
    }
    void received(std::size_t count) { end_ += count; }

    // Copies as much of `into` as is held and returns how much that was.
    std::size_t give(std::span<std::uint8_t> into) {
        const std::size_t count = std::min(into.size(), end_ - begin_);
        std::copy_n(bytes_.begin() + begin_, count, into.begin());
        begin_ += count;
        return count;
    }

private:
    std::array<std::uint8_t, capacity> bytes_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace talus::server
