#pragma once

#include "password_hash.hpp"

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
    std::filesystem::path token_file;  // default: the development token
    std::size_t max_connections = 0;   // default: default_max_connections
    std::filesystem::path account_key_file;            // default: the development key
    std::filesystem::path database = "talus.sqlite3";  // in the working folder
    PasswordCost password_cost;
};

inline constexpr std::string_view usage_text =
    "usage: talus-server --releases DIR [--listen HOST:PORT] [--token-file FILE] [--max-connections N]\n"
    "                    [--account-key FILE] [--db FILE] [--argon2-memory KIB] [--argon2-passes N]\n";

// The command line after the program name; the error says what is wrong.
[[nodiscard]] std::expected<Options, std::string> parse_options(std::span<const std::string_view> arguments);

// The access token from its file: 12 ASCII letters and digits, then an
// optional line break.
[[nodiscard]] std::expected<std::string, std::string> read_token_file(const std::filesystem::path& path);

}  // namespace talus::server
