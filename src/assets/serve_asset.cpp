/*
 * Turns one page request into a complete answer built from the embedded asset table. serve_asset
 * reduces the URI to a bare path, looks it up, lets parse_byte_range choose between the whole body
 * and a slice, and measures the body last for Content-Length. Header values are copied into the
 * response, so the temporary writers that format them may die at once; header names and bodies
 * stay views of constants and static data.
 */
#include "serve_asset.hpp"

#include <algorithm>
#include <charconv>

#include "byte_range.hpp"

namespace talus::assets {
namespace {

// Every value fits a HeaderValue: the content types of the table and the
// longest Content-Range ("bytes " and three 20-digit numbers).
#define TALUS_ASSET(symbol, path, type) static_assert(std::string_view(type).size() <= HeaderValue::capacity);
#include "asset_list.inc"
#undef TALUS_ASSET
// The 2 counts "-" and "/": 6 + 60 + 2 = 68 bytes against a capacity of 72.
static_assert(std::string_view("bytes ").size() + 3 * std::size_t{20} + 2 <= HeaderValue::capacity);

// Formats pieces of decimal text into one header value without allocating.
class ValueWriter {
public:
    // The piece must fit in the room left, as nothing here checks it; the assertion above covers
    // the longest chain.
    ValueWriter& text(std::string_view piece) {
        position_ = std::ranges::copy(piece, position_).out;
        return *this;
    }
    ValueWriter& number(std::uint64_t value) {
        // to_chars writes no terminator and returns the end of the digits, which is where the next
        // piece starts.
        position_ = std::to_chars(position_, buffer_.end(), value).ptr;
        return *this;
    }
    [[nodiscard]] std::string_view view() const { return {buffer_.data(), position_}; }

private:
    std::array<char, HeaderValue::capacity> buffer_{};
    // Points into this object's own buffer, so a copied writer would go on writing into the
    // original; use it as one chained temporary.
    char* position_ = buffer_.data();
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// With repeated headers the first one wins and the rest are ignored.
const RequestHeader* first_header(std::span<const RequestHeader> headers, std::string_view name) {
    const auto found = std::ranges::find_if(
        headers, [name](const RequestHeader& header) { return same_header_name(header.name, name); });
    return found == headers.end() ? nullptr : &*found;
}

}  // namespace

HeaderValue::HeaderValue(std::string_view text) : size_(std::min(text.size(), capacity)) {
    // Never longer than capacity, as asserted above; cut rather than overrun.
    std::ranges::copy(text.substr(0, size_), text_.begin());
}

void AssetResponse::add_header(std::string_view name, std::string_view value) {
    // The answers below add at most max_headers; a sixth would be a fault here.
    if (count_ < max_headers) {
        // A 206 fills all five slots; the 200 and 404 answers use four.
        headers_[count_++] = {name, HeaderValue(value)};
    }
}

const HeaderValue* AssetResponse::header(std::string_view name) const {
    const auto list = headers();
    const auto found =
        std::ranges::find_if(list, [name](const ResponseHeader& h) { return same_header_name(h.name, name); });
    return found == list.end() ? nullptr : &found->value;
}

bool same_header_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view uri_path(std::string_view uri) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    // An absolute URI ("ui://localhost/x", "http://ui.localhost:8027/x"): skip
    // the scheme and the authority. A request target starts with its path.
    if (!uri.starts_with('/')) {
        if (const auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
            const auto path_start = uri.find('/', scheme_end + 3);
            uri = path_start == std::string_view::npos ? std::string_view{} : uri.substr(path_start);
        }
    }
    return uri.empty() ? "/" : uri;
}

AssetResponse serve_asset(const AssetRequest& request) {
    std::string_view path = uri_path(request.uri);
    // Drops every leading slash, as table paths have none. For "/" alone the search gives npos,
    // which min turns into the full length, leaving an empty path.
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));

    AssetResponse response;
    response.add_header(content_security_policy_header, content_security_policy);
    response.add_header(accept_ranges_header, accept_ranges);

    const AssetEntry* entry = find_asset(path);
    if (entry == nullptr) {
        response.status = 404;
        response.add_header(content_type_header, not_found_content_type);
    } else {
        response.add_header(content_type_header, entry->content_type);
        response.body = entry->body;
        const RequestHeader* range_request = first_header(request.headers, range_header);
        if (range_request != nullptr) {
            const std::uint64_t total = entry->body.size();
            // A range that cannot be read leaves the 200 and the whole body set above.
            if (const auto range = parse_byte_range(range_request->value, total)) {
                response.status = 206;
                response.add_header(content_range_header, ValueWriter()
                                                              .text("bytes ")
                                                              .number(range->start)
                                                              .text("-")
                                                              .number(range->end)
                                                              .text("/")
                                                              .number(total)
                                                              .view());
                // The end is inclusive, hence the + 1: "bytes=0-99" of 1000 bytes sends 100 bytes
                // under "bytes 0-99/1000".
                response.body = entry->body.subspan(range->start, range->end - range->start + 1);
            }
        }
    }
    // Must follow the choice of body: a 206 gives the slice's length, a 404 gives 0.
    response.add_header(content_length_header, ValueWriter().number(response.body.size()).view());
    return response;
}

}  // namespace talus::assets
