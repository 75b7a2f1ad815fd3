#pragma once

#include "account_book.hpp"
#include "secret_file.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace talus::server {

struct Options {
    std::string listen = "127.0.0.1:27015";
    std::filesystem::path releases;
    std::filesystem::path token_file;  // required, unless development
    std::size_t max_connections = 0;   // default: default_max_connections
    std::filesystem::path account_key_file;            // required, unless development
    // An SQLite file (in the working folder), or a postgresql:// URI.
    std::filesystem::path database = "talus.sqlite3";
    // The development keys of dev/keys/ stand in for a key or token not given.
    bool development = false;
    bool create_database = false;
    std::chrono::milliseconds database_busy_timeout{5000};
    // PostgreSQL connections per server: each operation holds one for a few
    // milliseconds, so a few serve all the hashing workers.
    std::size_t database_connections = 4;
    AccountSettings accounts;
    std::size_t hash_workers = 0;  // default: the number of cores
    std::size_t hash_queue = 0;    // default: 4 × hash_workers
};

inline constexpr std::string_view usage_text =
    "usage: talus-server --releases DIR --account-key FILE --token-file FILE [options]\n"
    "       talus-server --releases DIR --development [options]\n"
    "  --listen HOST:PORT          where to listen (127.0.0.1:27015)\n"
    "  --max-connections N         connections served at once\n"
    "  --development               the development keys of dev/keys/ for a key or token not given\n"
    "  --db FILE|URI               the account database: an SQLite file (talus.sqlite3) or a\n"
    "                              postgresql:// connection URI shared by several servers\n"
    "  --create-db                 create the database when it does not exist\n"
    "  --db-busy-timeout MS        SQLite: wait for another writer's lock (5000)\n"
    "  --db-connections N          PostgreSQL: connections per server (4)\n"
    "  --argon2-memory KIB         Argon2id memory per password hash (32768)\n"
    "  --argon2-passes N           Argon2id passes (3)\n"
    "  --hash-workers N            password hashes at once (the number of cores)\n"
    "  --hash-queue N              hashes waiting before \"busy\" (4 x workers)\n"
    "  --limit-nick-address N/S    failed sign-ins of a nick from one address per S seconds (5/600)\n"
    "  --limit-address N/S         failed sign-ins from one address per S seconds (30/600)\n"
    "  --limit-nick N/S            failed sign-ins of a nick, beyond which each is delayed (100/3600)\n"
    "  --limit-registrations N/S   registrations from one address per S seconds (5/3600)\n"
    "  --ticket-lifetime S         seconds a ticket lives after issue or its last check (2592000)\n";

// The command line after the program name; the error says what is wrong.
[[nodiscard]] std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments);

// The access token from its file: 12 ASCII letters and digits, then an
// optional line break.
[[nodiscard]] std::expected<std::string, std::string> read_token_file(const std::filesystem::path& path,
                                                                      SecretFileMode mode);

}  // namespace talus::server
