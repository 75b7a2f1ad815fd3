#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <thread>
#include <utility>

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

// "N/SECONDS", both positive.
bool parse_budget(std::string_view text, Budget& out) {
    const auto slash = text.find('/');
    std::size_t limit = 0;
    std::int64_t seconds = 0;
    if (slash == std::string_view::npos || !parse_positive(text.substr(0, slash), limit) ||
        !parse_positive(text.substr(slash + 1), seconds)) {
        return false;
    }
    out = {limit, std::chrono::seconds(seconds)};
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

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments) {
    Options options;
    const std::pair<std::string_view, Budget*> budgets[] = {
        {"--limit-nick-address", &options.accounts.budgets.nick_address},
        {"--limit-address", &options.accounts.budgets.address},
        {"--limit-nick", &options.accounts.budgets.nick},
        {"--limit-registrations", &options.accounts.budgets.registrations},
    };
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string_view name = arguments[i];
        if (name == "--help") {
            options.help = true;
            return options;
        }
        if (name == "--development" || name == "--create-db") {
            (name == "--development" ? options.development : options.create_database) = true;
            --i;  // a switch has no value
            continue;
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
            if (!parse_positive(value, options.accounts.cost.memory_kib) || options.accounts.cost.memory_kib < 8) {
                parsed = std::unexpected("--argon2-memory needs a number of KiB, at least 8");
            }
        } else if (name == "--argon2-passes") {
            parsed = positive(options.accounts.cost.passes);
        } else if (name == "--db-busy-timeout") {
            std::int64_t milliseconds = 0;
            if (!parse_positive(value, milliseconds) || milliseconds > std::numeric_limits<int>::max()) {
                parsed = std::unexpected("--db-busy-timeout needs a positive number of milliseconds");
            }
            options.database_busy_timeout = std::chrono::milliseconds(milliseconds);
        } else if (name == "--db-connections") {
            parsed = positive(options.database_connections);
        } else if (name == "--hash-workers") {
            parsed = positive(options.hash_workers);
        } else if (name == "--hash-queue") {
            parsed = positive(options.hash_queue);
        } else if (name == "--ticket-lifetime") {
            std::int64_t lifetime = 0;
            parsed = positive(lifetime);
            options.accounts.ticket_lifetime = std::chrono::seconds(lifetime);
        } else if (const auto budget = std::find_if(std::begin(budgets), std::end(budgets),
                                                    [&](const auto& entry) { return entry.first == name; });
                   budget != std::end(budgets)) {
            if (!parse_budget(value, *budget->second)) {
                parsed = std::unexpected(std::string(name) + " needs COUNT/SECONDS, both positive");
            }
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
        } else if (name == "--proxy-protocol") {
            auto proxies = TrustedProxies::parse(value);
            if (!proxies) {
                parsed = std::unexpected("--proxy-protocol: " + proxies.error());
            } else {
                options.proxies = std::move(*proxies);
            }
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
    if (!options.development && (options.account_key_file.empty() || options.token_file.empty())) {
        return std::unexpected(
            "--account-key and --token-file are required (or --development, for the public "
            "development keys of dev/keys/)");
    }
    if (options.hash_workers == 0) {
        options.hash_workers = std::max(1U, std::thread::hardware_concurrency());
    }
    if (options.hash_queue == 0) {
        options.hash_queue = 4 * options.hash_workers;
    }
    if (options.io_threads == 0) {
        options.io_threads = std::max(1U, std::thread::hardware_concurrency());
    }
    return options;
}

std::expected<std::string, std::string> read_token_file(const std::filesystem::path& path, SecretFileMode mode) {
    const auto bytes = read_secret_file(path, "token file", longest_token_file, mode);
    if (!bytes) {
        return std::unexpected(bytes.error());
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
