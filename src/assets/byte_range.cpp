#include "byte_range.hpp"

#include <algorithm>
#include <charconv>

namespace talus::assets {
namespace {

constexpr std::string_view range_unit = "bytes=";

// A header value that is not visible ASCII and tabs is not read at all.
bool is_visible_text(std::string_view value) {
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

// Digits only with one optional leading "+", no spaces, fitting in 64 bits.
std::optional<std::uint64_t> read_decimal(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;  // too large for 64 bits
    }
    return value;
}

}  // namespace

std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t total) {
    if (!is_visible_text(value) || !value.starts_with(range_unit) || total == 0) {
        return std::nullopt;
    }
    value.remove_prefix(range_unit.size());
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view start_text = value.substr(0, dash);
    const std::string_view end_text = value.substr(dash + 1);
    const std::uint64_t last = total - 1;

    ByteRange range{};
    if (start_text.empty()) {
        // A suffix: the last `end` bytes, all of them when the file is shorter.
        const auto suffix = read_decimal(end_text);
        if (!suffix || *suffix == 0) {
            return std::nullopt;
        }
        range = {*suffix > total ? 0 : total - *suffix, last};
    } else {
        const auto start = read_decimal(start_text);
        if (!start) {
            return std::nullopt;
        }
        if (end_text.empty()) {
            range = {*start, last};
        } else {
            const auto end = read_decimal(end_text);
            if (!end) {
                return std::nullopt;
            }
            range = {*start, std::min(*end, last)};
        }
    }
    if (range.start > range.end) {
        return std::nullopt;
    }
    return range;
}

}  // namespace talus::assets
