#include "release_description.hpp"

#include <algorithm>
#include <set>

#include "platform/utf8.hpp"
#include "server/src/crypto/hex.hpp"
#include "server_connection.hpp"

namespace talus {
namespace {

constexpr std::uint8_t line_feed = 0x0A;
constexpr std::size_t signature_text_size = crypto::ed25519::signature_size * 2;

std::unexpected<std::string> damaged() { return std::unexpected(std::string(damaged_description_text)); }

// Parses the JSON text strictly: one value and white space only, no comments,
// and no key repeated in the top-level object (nlohmann would keep the last).
std::optional<nlohmann::json> parse_json(std::span<const std::uint8_t> text) {
    // nlohmann takes a NUL byte for the end of input and would ignore what
    // follows it; JSON text never holds one unescaped.
    if (std::ranges::find(text, std::uint8_t{0}) != text.end()) {
        return std::nullopt;
    }
    std::set<std::string> seen;
    bool repeated = false;
    const auto on_event = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            repeated = repeated || !seen.insert(parsed.get<std::string>()).second;
        }
        return true;
    };
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated) {
        return std::nullopt;
    }
    return value;
}

std::optional<Release> release_from(const nlohmann::json& version, const nlohmann::json& size,
                                    const nlohmann::json& sha256, const nlohmann::json& notes) {
    // Non-negative integers that fit in 64 bits are nlohmann's unsigned numbers;
    // negative, fractional or larger numbers are not.
    if (!version.is_string() || !size.is_number_unsigned() || !sha256.is_string() || !notes.is_array()) {
        return std::nullopt;
    }
    Release release{version.get<std::string>(), size.get<std::uint64_t>(), sha256.get<std::string>(), {}};
    for (const auto& note : notes) {
        if (!note.is_string()) {
            return std::nullopt;
        }
        release.notes.push_back(note.get<std::string>());
    }
    return release;
}

// The object form with the four keys (others ignored), or the array form of
// exactly the four values in order.
std::optional<Release> release_from(const nlohmann::json& value) {
    if (value.is_array()) {
        if (value.size() != 4) {
            return std::nullopt;
        }
        return release_from(value[0], value[1], value[2], value[3]);
    }
    if (!value.is_object()) {
        return std::nullopt;
    }
    for (const char* key : {"version", "size", "sha256", "notes"}) {
        if (!value.contains(key)) {
            return std::nullopt;
        }
    }
    return release_from(value.at("version"), value.at("size"), value.at("sha256"), value.at("notes"));
}

}  // namespace

std::expected<Release, std::string> parse_release(std::span<const std::uint8_t> description, const ReleaseKey& key) {
    const auto last_line_feed = std::find(description.rbegin(), description.rend(), line_feed);
    if (last_line_feed == description.rend()) {
        return damaged();
    }
    const auto signed_size = static_cast<std::size_t>(description.rend() - last_line_feed) - 1;
    const auto message = description.first(signed_size);
    const auto after = description.subspan(signed_size + 1);

    const std::string_view signature_line(reinterpret_cast<const char*>(after.data()), after.size());
    if (!platform::is_valid_utf8(signature_line)) {
        return damaged();
    }
    const std::string_view signature_text = platform::trim_unicode_whitespace(signature_line);
    crypto::ed25519::Signature signature{};
    if (signature_text.size() != signature_text_size || !crypto::hex_decode_into(signature_text, signature)) {
        return damaged();
    }
    if (!crypto::ed25519::verify(key, message, signature)) {
        return damaged();
    }

    const auto value = parse_json(message);
    if (!value) {
        return damaged();
    }
    auto release = release_from(*value);
    if (!release || release->size < 1 || release->size > max_release_size) {
        return damaged();
    }
    return std::move(*release);
}

std::expected<FetchedRelease, std::string> fetch_release(platform::ByteStream& stream, const ReleaseKey& key) {
    auto description = fetch_release_bytes(stream);
    if (!description) {
        return std::unexpected(description.error());
    }
    auto release = parse_release(*description, key);
    if (!release) {
        return std::unexpected(release.error());
    }
    return FetchedRelease{std::move(*release), std::move(*description)};
}

}  // namespace talus
