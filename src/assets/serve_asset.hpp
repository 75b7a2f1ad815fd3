#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "asset_table.hpp"

namespace talus::assets {

// One request header as the web view host hands it over.
struct RequestHeader {
    std::string_view name;
    std::string_view value;
};

// A request of the page: the method is carried but not looked at (every method
// gets the same answer); the URI may be absolute ("ui://localhost/app.js") or a
// request target ("/app.js?v=1").
struct AssetRequest {
    std::string_view method;
    std::string_view uri;
    std::span<const RequestHeader> headers;
};

// A header value held inline. Every value is a constant or a decimal number and
// the longest ("bytes " and three 20-digit numbers) fits, so a response never
// touches the heap and stays valid when copied.
class HeaderValue {
public:
    static constexpr std::size_t capacity = 72;

    constexpr HeaderValue() = default;
    // Callers pass constants and formatted numbers no longer than `capacity`.
    explicit HeaderValue(std::string_view text);

    [[nodiscard]] std::string_view view() const { return {text_.data(), size_}; }

private:
    std::array<char, capacity> text_{};
    std::size_t size_ = 0;
};

struct ResponseHeader {
    std::string_view name;  // a constant
    HeaderValue value;
};

// The answer: status, headers in the order they must be sent, and a body that
// points into the static asset data.
class AssetResponse {
public:
    static constexpr std::size_t max_headers = 5;

    std::uint16_t status = 200;
    std::span<const std::uint8_t> body;

    [[nodiscard]] std::span<const ResponseHeader> headers() const { return {headers_.data(), count_}; }
    // The value of the first header of that name (case-insensitive), if any.
    [[nodiscard]] const HeaderValue* header(std::string_view name) const;

    void add_header(std::string_view name, std::string_view value);

private:
    std::array<ResponseHeader, max_headers> headers_{};
    std::size_t count_ = 0;
};

// Header names and the fixed values every answer carries.
inline constexpr std::string_view content_security_policy_header = "Content-Security-Policy";
inline constexpr std::string_view content_security_policy = "default-src 'self'";
inline constexpr std::string_view accept_ranges_header = "Accept-Ranges";
inline constexpr std::string_view accept_ranges = "bytes";
inline constexpr std::string_view content_type_header = "Content-Type";
inline constexpr std::string_view not_found_content_type = "text/plain";
inline constexpr std::string_view content_range_header = "Content-Range";
inline constexpr std::string_view content_length_header = "Content-Length";
inline constexpr std::string_view range_header = "Range";

// Answers one request from the asset table: 200 with the whole file, 206 with
// one range of it, or 404 for a path outside the table. Keeps no state, opens
// no file, never blocks and never allocates.
[[nodiscard]] AssetResponse serve_asset(const AssetRequest& request);

// The path component of a URI or request target, without query and fragment,
// not percent-decoded; "/" when empty.
[[nodiscard]] std::string_view uri_path(std::string_view uri);

// ASCII case-insensitive equality, as HTTP compares header names.
[[nodiscard]] bool same_header_name(std::string_view a, std::string_view b);

}  // namespace talus::assets
