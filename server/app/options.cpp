#include "options.hpp"

#include "server.hpp"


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

bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments) {
    Options options;
    options.max_connections = default_max_connections;
    const std::pair<std::string_view, Budget*> budgets[] = {
        {"--limit-nick-address", &options.accounts.budgets.nick_address},
        {"--limit-address", &options.accounts.budgets.address},
        {"--limit-nick", &options.accounts.budgets.nick},
        {"--limit-registrations", &options.accounts.budgets.registrations},
    };
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string_view name = arguments[i];
        if (name == "--development" || name == "--create-db") {
            (name == "--development" ? options.development : options.create_database) = true;
            --i;  // a switch has no value
            continue;
        }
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
            if (!parse_positive(value, options.accounts.cost.memory_kib) || options.accounts.cost.memory_kib < 8) {
                return std::unexpected("--argon2-memory needs a number of KiB, at least 8");
            }
        } else if (name == "--argon2-passes") {
            if (!parse_positive(value, options.accounts.cost.passes)) {
                return std::unexpected("--argon2-passes needs a positive number");
            }
        } else if (name == "--db-busy-timeout") {
            std::int64_t milliseconds = 0;
            if (!parse_positive(value, milliseconds) || milliseconds > std::numeric_limits<int>::max()) {
                return std::unexpected("--db-busy-timeout needs a positive number of milliseconds");
            }
            options.database_busy_timeout = std::chrono::milliseconds(milliseconds);
        } else if (name == "--db-connections") {
            if (!parse_positive(value, options.database_connections)) {
                return std::unexpected("--db-connections needs a positive number");
            }
        } else if (name == "--hash-workers" || name == "--hash-queue") {
            if (!parse_positive(value, name == "--hash-workers" ? options.hash_workers : options.hash_queue)) {
                return std::unexpected(std::string(name) + " needs a positive number");
            }
        } else if (name == "--ticket-lifetime") {
            std::int64_t seconds = 0;
            if (!parse_positive(value, seconds)) {
                return std::unexpected("--ticket-lifetime needs a positive number of seconds");
            }
            options.accounts.ticket_lifetime = std::chrono::seconds(seconds);
        } else if (const auto budget = std::find_if(std::begin(budgets), std::end(budgets),
                                                    [&](const auto& entry) { return entry.first == name; });
                   budget != std::end(budgets)) {
            if (!parse_budget(value, *budget->second)) {
                return std::unexpected(std::string(name) + " needs COUNT/SECONDS, both positive");
            }
        } else {
            return std::unexpected("unknown option " + std::string(name));
        }
    }
    if (options.releases.empty()) {
        return std::unexpected("--releases is required");
    }
    if (!options.development && (options.account_key_file.empty() || options.token_file.empty())) {
        return std::unexpected("--account-key and --token-file are required (or --development, for the public "
                               "development keys of dev/keys/)");
    }
    if (options.hash_workers == 0) {
        options.hash_workers = std::max(1u, std::thread::hardware_concurrency());
    }
    if (options.hash_queue == 0) {
        options.hash_queue = 4 * options.hash_workers;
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
