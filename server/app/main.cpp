// talus-server: the reference game server. Serves the current build from a
// releases folder on the game port; the account service joins the same port.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "accounts/account_book.hpp"
#include "accounts/account_service.hpp"
#include "accounts/stores/postgres_store.hpp"
#include "accounts/stores/sqlite_store.hpp"
#include "builds/build_service.hpp"
#include "common/log.hpp"
#include "common/metrics.hpp"
#include "logged_account_events.hpp"
#include "net/server.hpp"
#include "options.hpp"
#include "talus/build_settings.hpp"

namespace {

using namespace talus::server;

// A secret's file: the one given, or in development the committed one,
// whose mode is not checked because its secret is public (git checks it out
// 0644 in any case).
struct SecretSource {
    std::filesystem::path path;
    SecretFileMode mode;
};
SecretSource secret_source(const std::filesystem::path& given, std::string_view development_name) {
    if (!given.empty()) {
        return {given, SecretFileMode::private_only};
    }
    return {std::filesystem::path(talus::settings::dev_keys_folder) / development_name, SecretFileMode::any};
}

// The accounts and the attempt budgets --db names: both in PostgreSQL for a
// postgresql:// URI, so that every node shares them; else the accounts in
// an SQLite file and the budgets in this process.
struct Accounts {
    std::unique_ptr<AccountStore> store;
    std::unique_ptr<AttemptLedger> attempts;
};
std::expected<Accounts, std::string> open_accounts(const Options& options) {
    const std::string database = options.database.string();
    if (talus::server::postgres::is_postgres_uri(database)) {
        talus::server::postgres::Pool::Settings pool;
        pool.size = options.database_connections;
        pool.wait = options.database_pool_wait;
        auto store = PostgresStore::open(database, pool);
        if (!store) {
            return std::unexpected(std::move(store.error()));
        }
        auto attempts = (*store)->attempts(options.accounts.budgets);
        return Accounts{std::move(*store), std::move(attempts)};
    }
    SqliteSettings settings;
    settings.missing = options.create_database ? talus::server::sqlite::Database::Missing::create
                                               : talus::server::sqlite::Database::Missing::refuse;
    settings.busy_timeout = options.database_busy_timeout;
    settings.ticket_lifetime = options.accounts.ticket_lifetime;
    auto store = SqliteStore::open(options.database, settings);
    if (!store) {
        return std::unexpected(std::move(store.error()));
    }
    if (!(*store)->opening_note().empty()) {
        log_line("talus-server: database " + database + ": " + (*store)->opening_note());
    }
    return Accounts{std::move(*store), nullptr};
}

// The SQLite file that --create-db makes at this start, if it does not exist
// yet; nothing for a PostgreSQL URI or without --create-db.
std::optional<std::filesystem::path> database_this_start_makes(const Options& options) {
    if (!options.create_database || talus::server::postgres::is_postgres_uri(options.database.string())) {
        return std::nullopt;
    }
    std::error_code error;
    if (std::filesystem::symlink_status(options.database, error).type() != std::filesystem::file_type::not_found) {
        return std::nullopt;
    }
    return options.database;
}

// A database made for a start that then failed (a port already taken, a
// metrics address refused) is removed with SQLite's files beside it: the
// next start with a mended command line should not find an empty accounts
// file it takes for the real one, nor the operator one nothing ever served.
void remove_database(const std::filesystem::path& path) {
    for (const std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::path file = path;
        file += suffix;
        std::error_code error;
        std::filesystem::remove(file, error);
    }
}

ServerSettings server_settings(const Options& options) {
    const auto ticks = [](Seconds seconds) { return std::chrono::duration_cast<Lane::Clock::duration>(seconds); };
    // A PostgreSQL URI is shown without its password.
    const std::string accounts_text = postgres::shown_uri(options.database.string()) + ", " +
                                      std::to_string(options.hash_workers) + " password hashes at once and " +
                                      std::to_string(options.hash_queue) + " waiting";
    return {
        .listen = options.listen,
        .listen_backlog = options.listen_backlog,
        .io_threads = options.io_threads,
        .max_connections = options.max_connections,
        .max_per_address = options.max_per_address,
        .max_per_network = options.max_per_network,
        .connection = options.connection,
        .proxies = options.proxies,
        .drain_timeout = options.drain_timeout,
        .accept_pause = options.accept_pause,
        .log_window = options.log_window,
        .log_lines_per_window = options.log_lines_per_window,
        // One database worker per core: each step holds one for a few milliseconds.
        .database_lane = {std::max(1U, std::thread::hardware_concurrency()), options.database_queue,
                          ticks(options.database_deadline)},
        .hash_lane = {options.hash_workers, options.hash_queue, ticks(options.hash_deadline)},
        .metrics = options.metrics,
        .serving = "builds from " + options.releases.string() + ", accounts in " + accounts_text,
    };
}

// Opens the accounts and serves until a signal; returns what run_server
// returns, or 1 when the accounts cannot be opened. Everything it opened is
// closed again when it returns.
int serve(const Options& options, const std::string& token, const talus::crypto::x25519::PrivateKey& account_key) {
    auto accounts_database = open_accounts(options);
    if (!accounts_database) {
        log_line("talus-server: database " + accounts_database.error());
        return 1;
    }
    const auto book = AccountBook::open(std::move(accounts_database->store), options.accounts,
                                        std::move(accounts_database->attempts));
    if (!book) {
        log_line("talus-server: " + book.error());
        return 1;
    }
    Metrics metrics;
    // Outlives the server: the database lane's last chores run as it stops.
    LoggedAccountEvents account_events(metrics);
    (*book)->report_to(account_events);
    BuildCatalog catalog(options.releases);
    BuildService builds(catalog, token, metrics);
    AccountService accounts(account_key, **book);
    // Memory for hashing is at most workers × the Argon2id memory, whatever arrives.
    // A PostgreSQL URI is shown without its password.
    return run_server(server_settings(options), catalog, builds, accounts, metrics);
}

}  // namespace

int main(int argc, char** argv) {
    // Each password hash takes its Argon2id memory in one allocation. glibc
    // raises its mmap threshold after the first such block is freed and then
    // keeps every later one in the freeing thread's arena; a fixed threshold
    // keeps them mmapped, so they go back to the system when the hash ends
    // and the server's memory stays within workers × the Argon2id memory.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto options = parse_options(arguments);
    if (!options) {
        std::fprintf(stderr, "talus-server: %s\n%s", options.error().c_str(), usage_text().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (options->development) {
        log_line(std::string("talus-server: development mode: the public development keys of ") +
                 talus::settings::dev_keys_folder +
                 " stand in for any key or token not given; never serve players "
                 "like this");
    }
    const SecretSource token_source = secret_source(options->token_file, "access.token");
    const auto token = read_token_file(token_source.path, token_source.mode);
    if (!token) {
        log_line("talus-server: " + token.error());
        return 1;
    }
    const SecretSource key_source = secret_source(options->account_key_file, "account.key");
    auto account_key = read_account_key_file(key_source.path, key_source.mode);
    if (!account_key) {
        log_line("talus-server: " + account_key.error());
        return 1;
    }
    const auto made_database = database_this_start_makes(*options);
    const int status = serve(*options, *token, *account_key);
    // Non-zero means the server never served (a second signal ends the
    // process elsewhere), so no account can be in a database made just now.
    if (status != 0 && made_database) {
        remove_database(*made_database);
    }
    return status;
}
