#pragma once

#include "password_hash.hpp"
#include "sqlite.hpp"

#include "server/src/crypto/sha256.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talus::server {

// How many backup codes an account holds at a time.
inline constexpr std::size_t backup_code_count = 12;

using CodeSalt = std::array<std::uint8_t, code_salt_size>;
using TicketHash = crypto::Sha256Digest;  // a ticket is stored only as its SHA-256

struct StoredAccount {
    std::int64_t id = 0;
    std::string nick;           // as typed at registration
    std::string password_hash;  // encoded Argon2id
    CodeSalt code_salt{};
};

// Everything a new set of credentials brings: registration and recovery.
struct Credentials {
    std::string password_hash;
    CodeSalt code_salt{};
    std::array<CodeHash, backup_code_count> code_hashes{};
    TicketHash ticket_hash{};
};

// The accounts in SQLite (WAL mode), one connection behind a lock: every
// operation is short, the slow hashing happens before it. The file and its
// companions are readable by their owner only. Secrets are stored only as
// hashes, and every value reaches SQL as a bound parameter.
class AccountStore {
public:
    // Opens the file, creating it and its schema on first start.
    [[nodiscard]] static std::expected<AccountStore, std::string> open(const std::filesystem::path& path);

    AccountStore(AccountStore&& other) noexcept : database_(std::move(other.database_)) {}

    [[nodiscard]] std::expected<std::optional<StoredAccount>, std::string> find(const std::string& nick_key);

    // False when the nick is taken (in any letter case).
    [[nodiscard]] std::expected<bool, std::string> create(const std::string& nick, const std::string& nick_key,
                                                          const Credentials& credentials);

    [[nodiscard]] std::expected<void, std::string> add_ticket(std::int64_t account_id, const TicketHash& ticket_hash);

    // Replaces the password, every code and every ticket, but only when all
    // three code hashes belong to the account, checked in the same
    // transaction so that two recoveries cannot both spend the same codes.
    // False when they do not.
    [[nodiscard]] std::expected<bool, std::string> recover(std::int64_t account_id,
                                                           const std::array<CodeHash, 3>& used_codes,
                                                           const Credentials& replacement);

    // The nick of the ticket's account, while the ticket is valid.
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> nick_of_ticket(const TicketHash& ticket_hash);

    [[nodiscard]] std::expected<void, std::string> remove_ticket(const TicketHash& ticket_hash);

private:
    explicit AccountStore(sqlite::Database database) : database_(std::move(database)) {}

    // Runs `body` inside BEGIN IMMEDIATE … COMMIT, rolling back when it fails
    // or answers false. Called under the lock.
    template <typename Body>
    std::expected<bool, std::string> transaction(Body body);
    std::expected<void, std::string> store_credentials(std::int64_t account_id, const Credentials& credentials);

    std::mutex mutex_;
    sqlite::Database database_;
};

}  // namespace talus::server
