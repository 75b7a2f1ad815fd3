#pragma once

#include "account_store.hpp"
#include "postgres.hpp"

#include <expected>
#include <memory>
#include <string>

namespace talus::server {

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

    // The schema version this program writes.
    static constexpr std::int64_t schema_version = 1;

private:
    explicit PostgresStore(std::unique_ptr<postgres::Pool> pool) : pool_(std::move(pool)) {}

    // Runs `body` with one connection inside BEGIN … COMMIT, rolling back
    // when it fails or answers false.
    template <typename Body>
    StoreResult<bool> transaction(Body body);

    std::unique_ptr<postgres::Pool> pool_;
};

}  // namespace talus::server
