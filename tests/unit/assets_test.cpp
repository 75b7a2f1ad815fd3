// The embedded asset table and serve_asset: paths, headers, and the single-range rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "src/assets/byte_range.hpp"
#include "src/assets/serve_asset.hpp"
#include "talus/build_settings.hpp"

namespace talus::assets {
namespace {

// Only IgnoresTheMethod passes a method, so it comes last and the other tests get GET by default.
// The header list is a by-value parameter, so a response kept in a variable outlives the request
// that produced it.
AssetResponse get(std::string_view uri, std::vector<RequestHeader> headers = {}, std::string_view method = "GET") {
    return serve_asset({method, uri, headers});
}

// A missing header reads as "<absent>", which keeps it distinct from one with an empty value and
// lets a comparison fail with readable text instead of dereferencing null.
std::string value_of(const AssetResponse& response, std::string_view name) {
    const HeaderValue* value = response.header(name);
    return value == nullptr ? std::string("<absent>") : std::string(value->view());
}

// Names come back in the order the response holds them, duplicates included, so comparing the
// result checks order and completeness at once.
std::vector<std::string> header_names(const AssetResponse& response) {
    std::vector<std::string> names;
    for (const ResponseHeader& header : response.headers()) {
        names.emplace_back(header.name);
    }
    return names;
}

// The path must be in the table. EXPECT_NE names a wrong path but does not leave the function, and
// the ASSERT_ macros cannot be used here because they need a void return type.
const AssetEntry& entry(std::string_view path) {
    const AssetEntry* found = find_asset(path);
    EXPECT_NE(found, nullptr) << path;
    return *found;
}

TEST(AssetTable, HoldsTheSeventeenFilesWithTheirTypesAndExactBytes) {
    struct Row {
        std::string_view path;
        std::string_view content_type;
    };
    // Rows are compared with the table by index, so their order matters: a new asset needs a row
    // at the same position as its table entry.
    constexpr Row expected[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"logo.svg", "image/svg+xml"},
        {"mark.svg", "image/svg+xml"},
        {"video/hero.mp4", "video/mp4"},
        {"video/smash.mp4", "video/mp4"},
        {"video/drive.mp4", "video/mp4"},
        {"video/hero.webp", "image/webp"},
        {"video/smash.webp", "image/webp"},
        {"video/drive.webp", "image/webp"},
        {"art/collapse.webp", "image/webp"},
        {"art/tripod.webp", "image/webp"},
        {"fonts/sofia-cyrillic.woff2", "font/woff2"},
        {"fonts/sofia-latin.woff2", "font/woff2"},
        {"fonts/sofiax-cyrillic.woff2", "font/woff2"},
        {"fonts/sofiax-latin.woff2", "font/woff2"},
    };
    const auto table = asset_table();
    // This has to stop the test on a mismatch, because the loop below uses one index for both
    // arrays.
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(table[i].path, expected[i].path);
        EXPECT_EQ(table[i].content_type, expected[i].content_type);
        // The embedded body is the file of assets/ byte for byte, or the
        // build's copy of it where settings are written in (index.html).
        const std::filesystem::path name(expected[i].path);
        std::ifstream file(std::filesystem::path(TALUS_EMBEDDED_PAGE_DIR) / name, std::ios::binary);
        // The build's copy is tried first. When it does not exist, the same stream is opened on
        // the source folder; a successful open() clears the failure left by the first attempt, so
        // the assertion below judges the second one.
        if (!file) {
            file.open(std::filesystem::path(TALUS_ASSET_DIR) / name, std::ios::binary);
        }
        ASSERT_TRUE(file) << "missing source file";
        // Binary mode and istreambuf_iterator together keep the bytes raw: no newline translation
        // and no skipped whitespace, either of which would break the comparison.
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        // An empty source file would match an empty embedded body, so it is ruled out before the
        // comparison.
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(std::ranges::equal(table[i].body, bytes));
    }
}

TEST(AssetTable, ThePageCarriesTheBuildsSiteAndChannel) {
    const auto body = entry("index.html").body;
    // The view takes its length from the body, so the search does not depend on a terminating
    // zero.
    const std::string_view page(reinterpret_cast<const char*>(body.data()), body.size());
    EXPECT_EQ(page.find("@TALUS_"), std::string_view::npos) << "a setting was left unfilled";
    for (const std::string_view address : {talus::settings::site_url, talus::settings::telegram_url}) {
        // The closing quote is part of the searched text, so an address that merely begins with
        // the setting does not count as a match.
        std::string attribute = "title=\"";
        attribute.append(address).append("\"");
        EXPECT_NE(page.find(attribute), std::string_view::npos) << address;
    }
}

TEST(ServeAsset, FindsPathsByTheRulesAndAnswersOthersWithNotFound) {
    struct Case {
        std::string_view uri;
        std::optional<std::string_view> served;  // nullopt: 404
    };
    // For the ui.localhost:8027 row, the scheme and host go, then both leading slashes, then the
    // query from "?", which leaves fonts/sofia-latin.woff2. The remainder must equal a table path
    // exactly: letter case, a trailing slash, dot segments and percent escapes all count. In
    // "/?index.html" the name belongs to the query, so the path left is empty and gets 404.
    constexpr Case cases[] = {
        {"/index.html", "index.html"},
        {"//index.html", "index.html"},
        {"/index.html?x=1", "index.html"},
        {"/index.html#top", "index.html"},
        {"ui://localhost/index.html", "index.html"},
        {"http://ui.localhost:8027//fonts/sofia-latin.woff2?v=2", "fonts/sofia-latin.woff2"},
        {"/video/hero.mp4", "video/hero.mp4"},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/Index.html", std::nullopt},
        {"/index.html/", std::nullopt},
        {"/%69ndex.html", std::nullopt},  // not percent-decoded
        {"/video/../index.html", std::nullopt},
        {"/video", std::nullopt},
        {"ui://localhost", std::nullopt},
        {"ui://localhost/", std::nullopt},
        {"/?index.html", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uri));
        const AssetResponse response = get(c.uri);
        if (c.served) {
            const AssetEntry& file = entry(*c.served);
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(value_of(response, "Content-Type"), file.content_type);
            // Comparing addresses, not contents, shows that the response points into the embedded
            // table.
            EXPECT_EQ(response.body.data(), file.body.data());
            EXPECT_EQ(response.body.size(), file.body.size());
            EXPECT_EQ(value_of(response, "Content-Length"), std::to_string(file.body.size()));
        } else {
            EXPECT_EQ(response.status, 404);
            EXPECT_EQ(value_of(response, "Content-Type"), "text/plain");
            EXPECT_TRUE(response.body.empty());
            EXPECT_EQ(value_of(response, "Content-Length"), "0");
        }
        // These two headers are checked outside the branch because a 404 carries them just as a
        // 200 does.
        EXPECT_EQ(value_of(response, "Content-Security-Policy"), "default-src 'self'");
        EXPECT_EQ(value_of(response, "Accept-Ranges"), "bytes");
    }
}

TEST(ServeAsset, SendsHeadersInTheFixedOrder) {
    using Names = std::vector<std::string>;
    // Content-Range appears only for a served range and then sits between the type and the length;
    // the other headers keep their relative order.
    EXPECT_EQ(header_names(get("/app.js")),
              (Names{"Content-Security-Policy", "Accept-Ranges", "Content-Type", "Content-Length"}));
    EXPECT_EQ(header_names(get("/app.js", {{"Range", "bytes=0-1"}})),
              (Names{"Content-Security-Policy", "Accept-Ranges", "Content-Type", "Content-Range", "Content-Length"}));
    EXPECT_EQ(header_names(get("/nothing")),
              (Names{"Content-Security-Policy", "Accept-Ranges", "Content-Type", "Content-Length"}));
}

// The rules of one range against a 1000-byte body.
TEST(ByteRange, ReadsOneRangeOrNone) {
    // A range holds the first and last byte, both included. With 1000 bytes, "bytes=-500" starts
    // at 1000 - 500 = 500 and ends at 999, while a suffix of 1001 is longer than the body and
    // starts at 0.
    struct Case {
        std::string_view value;
        std::optional<ByteRange> range;
    };
    // An end past the body is cut to 999, but it must still be a number that fits 64 bits:
    // 18446744073709551615 is accepted and cut, and one more makes the whole value invalid. One
    // plus sign before a number is accepted, two are not. In "bytes=-1-2" the first dash makes it
    // a suffix, and "1-2" is not a number.
    const Case cases[] = {
        {"bytes=0-99", ByteRange{0, 99}},
        {"bytes=0-", ByteRange{0, 999}},
        {"bytes=0-0", ByteRange{0, 0}},
        {"bytes=999-", ByteRange{999, 999}},
        {"bytes=999-999", ByteRange{999, 999}},
        {"bytes=100-999999999999", ByteRange{100, 999}},
        {"bytes=0-18446744073709551615", ByteRange{0, 999}},
        {"bytes=-500", ByteRange{500, 999}},
        {"bytes=-1", ByteRange{999, 999}},
        {"bytes=-1000", ByteRange{0, 999}},
        {"bytes=-1001", ByteRange{0, 999}},
        {"bytes=+1-+2", ByteRange{1, 2}},
        {"bytes=-+5", ByteRange{995, 999}},
        {"bytes=10-5", std::nullopt},
        {"bytes=1000-", std::nullopt},
        {"bytes=1000-2000", std::nullopt},
        {"bytes=-0", std::nullopt},
        {"bytes=-", std::nullopt},
        {"bytes=", std::nullopt},
        {"bytes=5", std::nullopt},
        {"bytes=0-1,4-5", std::nullopt},
        {"bytes= 0-1", std::nullopt},
        {"bytes=0 -1", std::nullopt},
        {"bytes=0-1 ", std::nullopt},
        {"bytes=0-1\t", std::nullopt},
        {"bytes=0-x", std::nullopt},
        {"bytes=x-1", std::nullopt},
        {"bytes=x-", std::nullopt},
        {"bytes=++1-2", std::nullopt},
        {"bytes=-1-2", std::nullopt},
        {"bytes=0x10-20", std::nullopt},
        {"bytes=18446744073709551616-", std::nullopt},
        {"bytes=0-18446744073709551616", std::nullopt},
        {"bytes=-18446744073709551616", std::nullopt},
        {"Bytes=0-1", std::nullopt},
        {"bytes 0-1", std::nullopt},
        {"items=0-1", std::nullopt},
        {"bytes=0-1\xc3\xa9", std::nullopt},
        {"\x80"
         "bytes=0-1",
         std::nullopt},
        {"", std::nullopt},
    };
    // In the table the \x80 literal is split in two because "b" is a hex digit and would otherwise
    // be read as part of the escape.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        const auto range = parse_byte_range(c.value, 1000);
        // After this assertion both sides have a range or neither does, so checking one of them is
        // enough before reading both.
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (range) {
            EXPECT_EQ(range->start, c.range->start);
            EXPECT_EQ(range->end, c.range->end);
        }
    }
}

TEST(ByteRange, AnEmptyBodyHasNoRange) {
    // With no bytes, not even offset 0 is a valid start, and a suffix has nothing to count back
    // from.
    for (std::string_view value : {"bytes=0-", "bytes=0-0", "bytes=-1"}) {
        EXPECT_FALSE(parse_byte_range(value, 0).has_value()) << value;
    }
}

TEST(ServeAsset, AnswersARangeWithTheSliceOfTheStaticBody) {
    const AssetEntry& video = entry("video/hero.mp4");
    const std::uint64_t total = video.body.size();
    // The cases use fixed offsets and total - 500 in unsigned arithmetic, which would wrap round
    // on a shorter file.
    ASSERT_GT(total, 1000u);
    struct Case {
        // An owning string is needed because one value is built at run time from the file's size;
        // a view of it would dangle.
        std::string value;
        std::uint64_t start;
        std::uint64_t end;
    };
    const Case cases[] = {
        {"bytes=0-", 0, total - 1},
        {"bytes=0-0", 0, 0},
        {"bytes=0-99", 0, 99},
        {"bytes=100-999999999999", 100, total - 1},
        {"bytes=-500", total - 500, total - 1},
        {"bytes=-" + std::to_string(total + 1), 0, total - 1},
        {"bytes=+1-+2", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const AssetResponse response = get("/video/hero.mp4", {{"Range", c.value}});
        // A range that covers the whole file, such as "bytes=0-", still gets 206 and a
        // Content-Range.
        EXPECT_EQ(response.status, 206);
        EXPECT_EQ(value_of(response, "Content-Range"),
                  "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/" + std::to_string(total));
        // Both ends are included, hence the + 1: 0-99 is 100 bytes and 0-0 is one.
        EXPECT_EQ(value_of(response, "Content-Length"), std::to_string(c.end - c.start + 1));
        // No copy: the body is the slice of the embedded array itself.
        EXPECT_EQ(response.body.data(), video.body.data() + c.start);
        EXPECT_EQ(response.body.size(), c.end - c.start + 1);
        EXPECT_GE(response.body.data(), video.body.data());
        EXPECT_LE(response.body.data() + response.body.size(), video.body.data() + video.body.size());
    }
}

TEST(ServeAsset, IgnoredRangesGiveTheWholeBody) {
    const AssetEntry& font = entry("fonts/sofia-latin.woff2");
    const std::string total = std::to_string(font.body.size());
    // Offsets run from 0 to total - 1, so a start equal to total is the first one outside the
    // file. It is ignored like a malformed value and answered with 200, not with an error status.
    const std::string values[] = {"bytes=10-5", "bytes=-0",      "bytes=" + total + "-", "Bytes=0-1",
                                  "bytes 0-1",  "bytes=0-1,4-5", "bytes= 0-1",           "bytes=0-\xff"};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        const AssetResponse response = get("/fonts/sofia-latin.woff2", {{"Range", value}});
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Content-Range"), nullptr);
        EXPECT_EQ(response.body.data(), font.body.data());
        EXPECT_EQ(value_of(response, "Content-Length"), total);
    }
}

TEST(ServeAsset, ReadsTheFirstRangeHeaderByAnyCase) {
    const AssetResponse lower = get("/app.js", {{"range", "bytes=0-0"}});
    EXPECT_EQ(lower.status, 206);
    // The header name matches in any case, and position decides: "RANGE" comes before the exactly
    // spelled "Range", so byte 1 is served and not byte 0.
    const AssetResponse first = get("/app.js", {{"Accept", "*/*"}, {"RANGE", "bytes=1-1"}, {"Range", "bytes=0-0"}});
    EXPECT_EQ(value_of(first, "Content-Range"), "bytes 1-1/" + std::to_string(entry("app.js").body.size()));
    // The first Range header settles the matter even when its value is invalid: 5-1 is ignored and
    // the valid one after it is not tried.
    const AssetResponse ignored_first = get("/app.js", {{"Range", "bytes=5-1"}, {"Range", "bytes=0-0"}});
    EXPECT_EQ(ignored_first.status, 200);
}

TEST(ServeAsset, ARangeOutsideTheTableStillGetsNotFound) {
    const AssetResponse response = get("/missing.mp4", {{"Range", "bytes=0-1"}});
    // An unknown path wins over a valid range: the answer has neither a 206 status nor a
    // Content-Range.
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.header("Content-Range"), nullptr);
    EXPECT_EQ(value_of(response, "Content-Length"), "0");
}

TEST(ServeAsset, IgnoresTheMethod) {
    // The GET answer serves as the reference. Even HEAD and an empty method must give the same
    // slice, so the body is not dropped for HEAD.
    const AssetResponse reference = get("/style.css", {{"Range", "bytes=2-"}});
    for (std::string_view method : {"HEAD", "POST", "DELETE", "", "get"}) {
        SCOPED_TRACE(std::string(method));
        const AssetResponse response = get("/style.css", {{"Range", "bytes=2-"}}, method);
        EXPECT_EQ(response.status, reference.status);
        EXPECT_EQ(response.body.data(), reference.body.data());
        EXPECT_EQ(response.body.size(), reference.body.size());
        EXPECT_EQ(header_names(response), header_names(reference));
    }
}

TEST(ServeAsset, ACopiedResponseKeepsItsHeaderValues) {
    // The optional lets the test destroy the original while the copy lives on. The range and
    // length texts depend on the request, so the copy must hold them itself; views into the
    // original would dangle after reset().
    std::optional<AssetResponse> original = get("/app.js", {{"Range", "bytes=0-9"}});
    const AssetResponse copy = *original;
    original.reset();
    EXPECT_EQ(value_of(copy, "Content-Range"), "bytes 0-9/" + std::to_string(entry("app.js").body.size()));
    EXPECT_EQ(value_of(copy, "Content-Length"), "10");
}

}  // namespace
}  // namespace talus::assets
