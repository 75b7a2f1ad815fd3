#pragma once

#include "password_hash.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace talus::server {

using Seconds = std::chrono::duration<double>;

// How long a connection may take over each phase, and how much a reader must
// accept; every bound a setting, as a studio may need to move it.
struct ConnectionSettings {
    Seconds first_frame_timeout{10};  // accept to the first complete frame
    Seconds frame_timeout{10};        // first byte of a frame to its last
    Seconds idle_timeout{60};         // between requests
    std::size_t slow_reader_bytes = 64 * 1024;  // a transfer must move this much ...
    Seconds slow_reader_window{60};             // ... within this long, or it ends
};

struct Options {
    std::string listen = "127.0.0.1:27015";
    std::filesystem::path releases;
    std::filesystem::path token_file;   // default: the development token
    std::filesystem::path account_key_file;            // default: the development key
    std::filesystem::path database = "talus.sqlite3";  // in the working folder
    PasswordCost password_cost;
    std::size_t max_connections = 20'000;  // lowered at start to what the open-file limit allows
    std::size_t max_per_address = 64;
    std::size_t io_threads = 0;            // default: the number of cores
    ConnectionSettings connection;
    Seconds drain_timeout{30};
    std::string metrics;  // HOST:PORT to serve /metrics on; empty: not served
    bool help = false;
};

inline constexpr std::string_view usage_text =
    "usage: talus-server --releases DIR [option VALUE]...\n"
    "  --listen HOST:PORT            address to serve (default 127.0.0.1:27015)\n"
    "  --token-file FILE             the release access token (default: the development token)\n"
    "  --account-key FILE            the account service's private key (default: the development key)\n"
    "  --db FILE                     the account database (default talus.sqlite3)\n"
    "  --argon2-memory KIB           password hashing memory (default 32768)\n"
    "  --argon2-passes N             password hashing passes (default 3)\n"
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
    "  --help                        this text\n";

// The command line after the program name; the error says what is wrong.
[[nodiscard]] std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments);

// The access token from its file: 12 ASCII letters and digits, then an
// optional line break.
[[nodiscard]] std::expected<std::string, std::string> read_token_file(const std::filesystem::path& path);

}  // namespace talus::server
