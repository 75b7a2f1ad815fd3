#include "options.hpp"

#include "platform/files.hpp"
#include "talus/build_settings.hpp"

#include <algorithm>
#include <charconv>
#include <thread>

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

// A positive number of seconds, fractions allowed ("0.5").
bool parse_seconds(std::string_view text, Seconds& out) {
    double value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || !(value > 0) || value > 1e9) {
        return false;
    }
    out = Seconds(value);
    return true;
}

bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments) {
    Options options;
    options.token_file = std::filesystem::path(settings::dev_keys_folder) / "access.token";
    options.account_key_file = std::filesystem::path(settings::dev_keys_folder) / "account.key";
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string_view name = arguments[i];
        if (name == "--help") {
            options.help = true;
            return options;
        }
        if (i + 1 >= arguments.size()) {
            return std::unexpected(std::string(name) + " needs a value");
        }
        const std::string_view value = arguments[i + 1];
        const auto positive = [&](auto& out) -> std::expected<void, std::string> {
            if (!parse_positive(value, out)) {
                return std::unexpected(std::string(name) + " needs a positive number");
            }
            return {};
        };
        const auto seconds = [&](Seconds& out) -> std::expected<void, std::string> {
            if (!parse_seconds(value, out)) {
                return std::unexpected(std::string(name) + " needs a positive number of seconds");
            }
            return {};
        };
        std::expected<void, std::string> parsed;
        if (name == "--listen") {
            options.listen = value;
        } else if (name == "--releases") {
            options.releases = value;
        } else if (name == "--token-file") {
            options.token_file = value;
        } else if (name == "--account-key") {
            options.account_key_file = value;
        } else if (name == "--db") {
            options.database = value;
        } else if (name == "--argon2-memory") {
            // Argon2 needs at least 8 KiB per lane.
            if (!parse_positive(value, options.password_cost.memory_kib) || options.password_cost.memory_kib < 8) {
                parsed = std::unexpected("--argon2-memory needs a number of KiB, at least 8");
            }
        } else if (name == "--argon2-passes") {
            parsed = positive(options.password_cost.passes);
        } else if (name == "--max-connections") {
            parsed = positive(options.max_connections);
        } else if (name == "--max-per-address") {
            parsed = positive(options.max_per_address);
        } else if (name == "--io-threads") {
            parsed = positive(options.io_threads);
        } else if (name == "--first-frame-timeout") {
            parsed = seconds(options.connection.first_frame_timeout);
        } else if (name == "--frame-timeout") {
            parsed = seconds(options.connection.frame_timeout);
        } else if (name == "--idle-timeout") {
            parsed = seconds(options.connection.idle_timeout);
        } else if (name == "--slow-reader-bytes") {
            parsed = positive(options.connection.slow_reader_bytes);
        } else if (name == "--slow-reader-window") {
            parsed = seconds(options.connection.slow_reader_window);
        } else if (name == "--drain-timeout") {
            parsed = seconds(options.drain_timeout);
        } else if (name == "--metrics") {
            options.metrics = value;
        } else {
            return std::unexpected("unknown option " + std::string(name));
        }
        if (!parsed) {
            return std::unexpected(parsed.error());
        }
    }
    if (options.releases.empty()) {
        return std::unexpected("--releases is required");
    }
    if (options.io_threads == 0) {
        options.io_threads = std::max(1U, std::thread::hardware_concurrency());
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
