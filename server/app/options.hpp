#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "account_book.hpp"
#include "secret_file.hpp"
#include "trusted_proxies.hpp"

namespace talus::server {

using Seconds = std::chrono::duration<double>;

// How long a connection may take over each phase, and how much a reader must
// accept; every bound a setting, as a studio may need to move it.
struct ConnectionSettings {
    Seconds first_frame_timeout{10};                         // accept to the first complete frame
    Seconds frame_timeout{10};                               // first byte of a frame to its last
    Seconds idle_timeout{60};                                // between requests
    std::size_t slow_reader_bytes = std::size_t{64} * 1024;  // a transfer must move this much ...
    Seconds slow_reader_window{60};                          // ... within this long, or it ends
};

struct Options {
    std::string listen = "127.0.0.1:27015";
    std::filesystem::path releases;
    std::filesystem::path token_file;        // required, unless development
    std::filesystem::path account_key_file;  // required, unless development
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
    std::size_t hash_workers = 0;          // default: the number of cores
    std::size_t hash_queue = 0;            // default: 4 × hash_workers
    std::size_t max_connections = 20'000;  // lowered at start to what the open-file limit allows
    std::size_t max_per_address = 64;
    std::size_t io_threads = 0;  // default: the number of cores
    ConnectionSettings connection;
    Seconds drain_timeout{30};
    std::string metrics;     // HOST:PORT to serve /metrics on; empty: not served
    TrustedProxies proxies;  // balancers whose connections begin with a PROXY header
    bool help = false;
};

inline constexpr std::string_view usage_text =
    "usage: talus-server --releases DIR --account-key FILE --token-file FILE [option VALUE]...\n"
    "       talus-server --releases DIR --development [option VALUE]...\n"
    "  --listen HOST:PORT            address to serve (default 127.0.0.1:27015)\n"
    "  --token-file FILE             the release access token, a file readable by its owner only\n"
    "  --account-key FILE            the account service's private key, a file readable by its owner only\n"
    "  --development                 the public development keys of dev/keys/ for a key or token not given\n"
    "  --db FILE|URI                 the account database: an SQLite file (default talus.sqlite3) or a\n"
    "                                postgresql:// connection URI shared by several servers\n"
    "  --create-db                   create the account database when it does not exist\n"
    "  --db-busy-timeout MS          SQLite: how long a request waits for another writer's lock (default 5000)\n"
    "  --db-connections N            PostgreSQL: connections per server (default 4)\n"
    "  --argon2-memory KIB           password hashing memory (default 32768)\n"
    "  --argon2-passes N             password hashing passes (default 3)\n"
    "  --hash-workers N              password hashes at once (default: the number of cores)\n"
    "  --hash-queue N                hashes waiting for a worker before \"busy\" (default 4 x workers)\n"
    "  --limit-nick-address N/S      failed sign-ins of one nick from one address per S seconds (default 5/600)\n"
    "  --limit-address N/S           failed sign-ins from one address per S seconds (default 30/600)\n"
    "  --limit-nick N/S              failed sign-ins of one nick per S seconds before each is delayed (default "
    "100/3600)\n"
    "  --limit-registrations N/S     registrations from one address per S seconds (default 5/3600)\n"
    "  --ticket-lifetime SECONDS     a ticket ends this long after its issue or last check (default 2592000)\n"
    "  --max-connections N           connections at once in all (default 20000, lowered to fit the open-file limit)\n"
    "  --max-per-address N           connections at once per client address, an IPv6 client by its /64 (default 64)\n"
    "  --io-threads N                threads for the network (default: the number of cores)\n"
    "  --first-frame-timeout SECONDS the first request must arrive within this of the connection (default 10)\n"
    "  --frame-timeout SECONDS       every request must arrive within this of its first byte (default 10)\n"
    "  --idle-timeout SECONDS        a connection may idle this long between requests (default 60)\n"
    "  --slow-reader-bytes BYTES     a transfer ends when the client accepts less than this ... (default 65536)\n"
    "  --slow-reader-window SECONDS  ... within this long (default 60)\n"
    "  --drain-timeout SECONDS       on SIGTERM or SIGINT, how long answers in flight may finish (default 30)\n"
    "  --metrics HOST:PORT           serve Prometheus metrics at /metrics there (default: not served)\n"
    "  --proxy-protocol CIDR[,CIDR]  balancers whose connections begin with a PROXY header (v1 or v2) naming\n"
    "                                the client, as whom they are then limited and logged (default: none)\n"
    "  --help                        this text\n";

// The command line after the program name; the error says what is wrong.
[[nodiscard]] std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments);

// The access token from its file: 12 ASCII letters and digits, then an
// optional line break.
[[nodiscard]] std::expected<std::string, std::string> read_token_file(const std::filesystem::path& path,
                                                                      SecretFileMode mode);

}  // namespace talus::server
