#pragma once

// A ByteStream over bytes in memory, for tests, fuzzers and benchmarks: reads
// take from `input` in order, writes append to `output`.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/byte_stream.hpp"

namespace talus::testing {

class MemoryStream final : public platform::ByteStream {
public:
    explicit MemoryStream(std::span<const std::uint8_t> input = {}) : input_(input) {}

    [[nodiscard]] std::expected<void, std::string> read_exact(std::span<std::uint8_t> buffer) override {
        // Like a socket that closes early: what is there is taken, then the end.
        const std::size_t count = std::min(buffer.size(), input_.size());
        if (count > 0) {
            std::memcpy(buffer.data(), input_.data(), count);
        }
        input_ = input_.subspan(count);
        if (count < buffer.size()) {
            return std::unexpected(platform::unexpected_end_text);
        }
        return {};
    }

    [[nodiscard]] std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) override {
        output.insert(output.end(), bytes.begin(), bytes.end());
        return {};
    }

    [[nodiscard]] std::size_t unread() const { return input_.size(); }

    std::vector<std::uint8_t> output;

private:
    std::span<const std::uint8_t> input_;
};

}  // namespace talus::testing
