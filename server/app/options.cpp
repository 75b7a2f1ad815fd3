#include "options.hpp"

#include "server.hpp"

#include "platform/files.hpp"
#include "talus/build_settings.hpp"

#include <algorithm>
#include <charconv>

namespace talus::server {
namespace {

constexpr std::size_t token_size = 12;
constexpr std::uint64_t longest_token_file = 64;

// A positive decimal number that fits the target.
template <typename Number>
bool parse_positive(std::string_view text, Number& out) {
    Number value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || value == 0) {
        return false;
    }
    out = value;
    return true;
}

bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments) {
    Options options;
    options.token_file = std::filesystem::path(settings::dev_keys_folder) / "access.token";
    options.max_connections = default_max_connections;
    options.account_key_file = std::filesystem::path(settings::dev_keys_folder) / "account.key";
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string_view name = arguments[i];
        if (i + 1 >= arguments.size()) {
            return std::unexpected(std::string(name) + " needs a value");
        }
        const std::string_view value = arguments[i + 1];
        if (name == "--listen") {
            options.listen = value;
        } else if (name == "--releases") {
            options.releases = value;
        } else if (name == "--token-file") {
            options.token_file = value;
        } else if (name == "--max-connections") {
            std::size_t count = 0;
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), count);
            if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() || count == 0) {
                return std::unexpected("--max-connections needs a positive number");
            }
            options.max_connections = count;
        } else if (name == "--account-key") {
            options.account_key_file = value;
        } else if (name == "--db") {
            options.database = value;
        } else if (name == "--argon2-memory") {
            // Argon2 needs at least 8 KiB per lane.
            if (!parse_positive(value, options.password_cost.memory_kib) || options.password_cost.memory_kib < 8) {
                return std::unexpected("--argon2-memory needs a number of KiB, at least 8");
            }
        } else if (name == "--argon2-passes") {
            if (!parse_positive(value, options.password_cost.passes)) {
                return std::unexpected("--argon2-passes needs a positive number");
            }
        } else {
            return std::unexpected("unknown option " + std::string(name));
        }
    }
    if (options.releases.empty()) {
        return std::unexpected("--releases is required");
    }
    return options;
}

std::expected<std::string, std::string> read_token_file(const std::filesystem::path& path) {
    const auto bytes = platform::read_whole_file(path, longest_token_file);
    if (!bytes) {
        return std::unexpected("token file " + path.string() + ": " + bytes.error());
    }
    std::string token(bytes->begin(), bytes->end());
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
        token.pop_back();
    }
    if (token.size() != token_size || !std::all_of(token.begin(), token.end(), is_letter_or_digit)) {
        return std::unexpected("token file " + path.string() + " must hold 12 ASCII letters and digits");
    }
    return token;
}

}  // namespace talus::server
