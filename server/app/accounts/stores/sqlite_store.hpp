#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "accounts/stores/account_store.hpp"
#include "accounts/stores/sqlite.hpp"

namespace talus::server {

struct SqliteSettings {
    // A file that does not exist is created only when asked: a mistyped path
    // must not start an empty service.
    sqlite::Database::Missing missing = sqlite::Database::Missing::refuse;
    // Long enough that an operator's short write never fails a request.
    std::chrono::milliseconds busy_timeout{5000};
    // Given to the tickets of a database from before tickets expired.
    std::chrono::seconds ticket_lifetime{std::chrono::days(30)};
};

// The accounts in one SQLite file (WAL mode), one connection behind a lock.
// The file and its companions are readable by their owner only, and every
// value reaches SQL as a bound parameter. Opening refuses a file that is
// empty or fails SQLite's quick check, and brings an older file's schema up
// to date in place. While it runs, a file that lost its name (deleted or
// moved away) makes every operation unavailable instead of writing accounts
// that nobody will find again.
class SqliteStore final : public AccountStore {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<SqliteStore>, std::string> open(
        const std::filesystem::path& path, const SqliteSettings& settings);
    ~SqliteStore() override;

    // What opening changed that an operator should hear of; empty for none.
    [[nodiscard]] const std::string& opening_note() const { return opening_note_; }

    StoreResult<std::optional<StoredAccount>> find(const std::string& folded_nick) override;
    StoreResult<bool> nick_taken(const NickKeys& keys) override;
    StoreResult<bool> create(const std::string& nick, const NickKeys& keys, const Credentials& credentials,
                             const TicketClock& clock) override;
    StoreResult<void> add_ticket(std::int64_t account_id, const TicketHash& ticket_hash,
                                 const TicketClock& clock) override;
    StoreResult<bool> holds_codes(std::int64_t account_id, const std::array<CodeHash, 3>& codes) override;
    StoreResult<bool> recover(std::int64_t account_id, const std::array<CodeHash, 3>& used_codes,
                              const Credentials& replacement, const TicketClock& clock) override;
    StoreResult<std::optional<std::string>> check_ticket(const TicketHash& ticket_hash,
                                                         const TicketClock& clock) override;
    StoreResult<void> remove_ticket(const TicketHash& ticket_hash) override;
    StoreResult<bool> remove_account(const std::string& folded_nick, const std::string& password_hash) override;
    StoreResult<void> remember_place(std::int64_t account_id, const std::string& place) override;

private:
    SqliteStore(sqlite::Database database, int watched_file)
        : database_(std::move(database)), watched_file_(watched_file) {}

    // Unavailable once the file has no name left. Called under the lock.
    [[nodiscard]] StoreResult<void> usable() const;
    // Runs `body` inside BEGIN IMMEDIATE … COMMIT, rolling back when it fails
    // or answers false. Called under the lock.
    template <typename Body>
    StoreResult<bool> transaction(Body body);
    StoreResult<void> store_credentials(std::int64_t account_id, const Credentials& credentials,
                                        const TicketClock& clock);
    StoreResult<void> insert_ticket(std::int64_t account_id, const TicketHash& ticket_hash, const TicketClock& clock);

    std::mutex mutex_;
    sqlite::Database database_;
    int watched_file_;  // a descriptor of the database file, for its link count
    std::string opening_note_;
};

}  // namespace talus::server
