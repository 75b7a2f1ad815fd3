#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/stores/account_store.hpp"
#include "accounts/stores/attempt_ledger.hpp"
#include "accounts/stores/postgres.hpp"

namespace talus::server {

// One account as another store keeps it, everything of it, for a copy.
struct CopiedAccount {
    std::string nick;
    NickKeys keys;  // an empty skeleton: none (an account that already looked like an older one)
    std::string password_hash;
    CodeSalt code_salt{};
    std::vector<CodeHash> code_hashes;
    struct Ticket {
        TicketHash hash{};
        std::int64_t issued_at = 0;  // Unix seconds
        std::int64_t expires_at = 0;
    };
    std::vector<Ticket> tickets;
};

// The accounts in PostgreSQL, shared by every talus-server node that names
// the same database. Uniqueness of nicks (folded and look-alike keys) is the
// database's own unique indexes, so two nodes registering one nick at the
// same moment cannot both succeed; every change of several steps is one
// transaction. While PostgreSQL cannot be reached every operation is
// unavailable; the pool connects again on its own when it is back.
class PostgresStore final : public AccountStore {
public:
    // Connects, and brings the schema up to date in one transaction (several
    // nodes starting at once take turns). A database of a newer schema than
    // this program knows is refused.
    [[nodiscard]] static std::expected<std::unique_ptr<PostgresStore>, std::string> open(
        const std::string& uri, const postgres::Pool::Settings& settings);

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

    // Fills an empty database with the accounts `next` hands over one at a
    // time (nothing: no more), all in one transaction: a copy either arrives
    // whole or not at all. Returns how many accounts were copied. A database
    // that holds accounts already is refused, so that nobody is merged.
    using NextAccount = std::function<std::expected<std::optional<CopiedAccount>, std::string>()>;
    [[nodiscard]] std::expected<std::size_t, std::string> import_accounts(const NextAccount& next);

    // The attempt budgets in the same database, over the same connections,
    // shared by every node that uses it.
    [[nodiscard]] std::unique_ptr<AttemptLedger> attempts(const AttemptBudgets& budgets) const;

    // The schema version this program writes.
    static constexpr std::int64_t schema_version = 3;

private:
    explicit PostgresStore(std::shared_ptr<postgres::Pool> pool) : pool_(std::move(pool)) {}

    // Runs `body` with one connection inside BEGIN … COMMIT, rolling back
    // when it fails or answers false.
    template <typename Body>
    StoreResult<bool> transaction(Body body);

    std::shared_ptr<postgres::Pool> pool_;
};

}  // namespace talus::server
