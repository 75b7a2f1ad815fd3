// talus-server: the reference game server. Serves the current build from a
// releases folder on the game port; the account service joins the same port.
#include "account_book.hpp"
#include "account_service.hpp"
#include "build_service.hpp"
#include "connection_handler.hpp"
#include "hash_pool.hpp"
#include "options.hpp"
#include "postgres_store.hpp"
#include "server.hpp"
#include "sqlite_store.hpp"

#include "platform/net.hpp"
#include "talus/build_settings.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

namespace {

using namespace talus::server;

// A secret's file: the one given, or in development the committed one,
// whose mode is not checked because its secret is public.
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
        std::fprintf(stderr, "talus-server: database %s: %s\n", database.c_str(), (*store)->opening_note().c_str());
    }
    return Accounts{std::move(*store), nullptr};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto options = parse_options(arguments);
    if (!options) {
        std::fprintf(stderr, "talus-server: %s\n%.*s", options.error().c_str(), static_cast<int>(usage_text.size()),
                     usage_text.data());
        return 2;
    }
    if (options->development) {
        std::fprintf(stderr,
                     "talus-server: development mode: the public development keys of %s stand in for any key or "
                     "token not given; never serve players like this\n",
                     talus::settings::dev_keys_folder);
    }
    const SecretSource token_source = secret_source(options->token_file, "access.token");
    const auto token = read_token_file(token_source.path, token_source.mode);
    if (!token) {
        std::fprintf(stderr, "talus-server: %s\n", token.error().c_str());
        return 1;
    }
    const SecretSource key_source = secret_source(options->account_key_file, "account.key");
    auto account_key = read_account_key_file(key_source.path, key_source.mode);
    if (!account_key) {
        std::fprintf(stderr, "talus-server: %s\n", account_key.error().c_str());
        return 1;
    }
    auto accounts_database = open_accounts(*options);
    if (!accounts_database) {
        std::fprintf(stderr, "talus-server: database %s\n", accounts_database.error().c_str());
        return 1;
    }
    const auto book =
        AccountBook::open(std::move(accounts_database->store), options->accounts, std::move(accounts_database->attempts));
    if (!book) {
        std::fprintf(stderr, "talus-server: %s\n", book.error().c_str());
        return 1;
    }
    auto listener = talus::platform::Listener::bind(options->listen);
    if (!listener) {
        std::fprintf(stderr, "talus-server: cannot listen on %s: %s\n", options->listen.c_str(),
                     listener.error().c_str());
        return 1;
    }
    // Memory for hashing is at most workers × the Argon2id memory, whatever arrives.
    HashPool hashing(options->hash_workers, options->hash_queue);
    BuildService builds(options->releases, *token);
    AccountService accounts(*account_key, **book, hashing);
    const Services services{builds, &accounts};
    // The port line lets a caller that asked for port 0 find the chosen one.
    std::fprintf(stderr,
                 "talus-server: listening on port %u, serving builds from %s, accounts in %s, %zu password hashes at "
                 "once and %zu waiting\n",
                 static_cast<unsigned>(listener->port()), options->releases.string().c_str(),
                 talus::server::postgres::shown_uri(options->database.string()).c_str(), options->hash_workers,
                 options->hash_queue);
    run_server(*listener, services, options->max_connections);
    return 1;
}
