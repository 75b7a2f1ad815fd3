#include "accounts/stores/postgres_store.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "accounts/rules/known_places.hpp"
#include "accounts/stores/postgres_attempts.hpp"
#include "accounts/stores/postgres_transaction.hpp"
#include "accounts/stores/ticket_renewal.hpp"

namespace talus::server {
namespace {

using postgres::bytes_parameter;
using postgres::Connection;
using postgres::number_parameter;

// Each version's steps, applied in order from the version a database has.
// Version 1: the accounts, their codes and tickets. nick_key is the
// case-folded nick, nick_skeleton the look-alike key (NULL for an account
// copied from an older file that already looked like another); both unique,
// so the database itself refuses a second account for either. Times are
// Unix seconds; a ticket's serial orders tickets issued in the same second.
constexpr std::string_view version_1[] = {
    "CREATE TABLE accounts ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " nick text NOT NULL,"
    " nick_key text NOT NULL,"
    " nick_skeleton text,"
    " password_hash text NOT NULL,"
    " code_salt bytea NOT NULL)",
    "CREATE UNIQUE INDEX accounts_by_nick_key ON accounts (nick_key)",
    "CREATE UNIQUE INDEX accounts_by_skeleton ON accounts (nick_skeleton)",
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement written over several lines
    "CREATE TABLE backup_codes ("
    " account_id bigint NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
    " code_hash bytea NOT NULL,"
    " PRIMARY KEY (account_id, code_hash))",
    "CREATE TABLE tickets ("
    " ticket_hash bytea PRIMARY KEY,"
    " account_id bigint NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
    " issued_at bigint NOT NULL,"
    " expires_at bigint NOT NULL,"
    " serial bigint GENERATED ALWAYS AS IDENTITY)",
    "CREATE INDEX tickets_by_account ON tickets (account_id)",
};
// Version 2: the attempt budgets, shared by all nodes (PostgresAttempts).
// `at` is milliseconds on the database's clock; `mark` names the rows of one
// reservation, for taking it back.
constexpr std::string_view version_2[] = {
    "CREATE TABLE attempts ("
    " kind smallint NOT NULL,"
    " key bytea NOT NULL,"
    " at bigint NOT NULL,"
    " mark bigint NOT NULL)",
    "CREATE INDEX attempts_by_key ON attempts (kind, key, at)",
    "CREATE INDEX attempts_by_mark ON attempts (mark)",
    "CREATE INDEX attempts_by_time ON attempts (at)",
};
// Version 3: the places of each account's last sign-ins (known_places.hpp).
constexpr std::string_view version_3[] = {
    "ALTER TABLE accounts ADD COLUMN known_places text NOT NULL DEFAULT ''",
};
constexpr std::span<const std::string_view> migrations[] = {version_1, version_2, version_3};
static_assert(std::size(migrations) == PostgresStore::schema_version);

// Nodes that start together take turns at the schema under this lock, held
// until the transaction ends.
constexpr std::string_view schema_lock = "SELECT pg_advisory_xact_lock(7316852043)";

// The INSERT of an account's backup codes, one row per code in one statement.
std::string insert_codes_sql() {
    std::string sql = "INSERT INTO backup_codes (account_id, code_hash) VALUES ";
    for (std::size_t index = 0; index < backup_code_count; ++index) {
        sql += (index == 0 ? "" : ", ") + std::string("($1, $") + std::to_string(index + 2) + ")";
    }
    return sql;
}

std::vector<postgres::Parameter> code_parameters(std::int64_t account_id, std::span<const CodeHash> codes) {
    std::vector<postgres::Parameter> parameters = {number_parameter(account_id)};
    for (const CodeHash& code : codes) {
        parameters.push_back(bytes_parameter(code));
    }
    return parameters;
}

// A new ticket, then the account's expired ones and all but its newest go.
// The caller holds the account's row lock, so that two tickets added at once
// cannot both keep one too many.
StoreResult<void> insert_ticket(Connection& connection, std::int64_t account_id, const TicketHash& ticket_hash,
                                const TicketClock& clock) {
    const auto inserted = connection.execute(
        "INSERT INTO tickets (ticket_hash, account_id, issued_at, expires_at) VALUES ($1, $2, $3, $4)",
        {bytes_parameter(ticket_hash), number_parameter(account_id), number_parameter(seconds_of(clock.now)),
         number_parameter(seconds_of(clock.now + clock.lifetime))});
    if (!inserted) {
        return store_error(inserted.error());
    }
    const auto pruned = connection.execute(
        "DELETE FROM tickets WHERE account_id = $1 AND (expires_at <= $2 OR serial NOT IN"
        " (SELECT serial FROM tickets WHERE account_id = $1 ORDER BY issued_at DESC, serial DESC LIMIT $3))",
        {number_parameter(account_id), number_parameter(seconds_of(clock.now)),
         number_parameter(static_cast<std::int64_t>(tickets_per_account))});
    if (!pruned) {
        return store_error(pruned.error());
    }
    return {};
}

StoreResult<void> store_credentials(Connection& connection, std::int64_t account_id, const Credentials& credentials,
                                    const TicketClock& clock) {
    static const std::string insert_codes = insert_codes_sql();
    if (auto codes = connection.execute(insert_codes, code_parameters(account_id, credentials.code_hashes)); !codes) {
        return store_error(codes.error());
    }
    return insert_ticket(connection, account_id, credentials.ticket_hash, clock);
}

// False when the account does not exist; otherwise its row stays locked
// until the transaction ends.
StoreResult<bool> lock_account(Connection& connection, std::int64_t account_id) {
    const auto locked =
        connection.execute("SELECT 1 FROM accounts WHERE id = $1 FOR UPDATE", {number_parameter(account_id)});
    if (!locked) {
        return store_error(locked.error());
    }
    return locked->rows() == 1;
}

// The schema brought to schema_version, or the reason it cannot be.
std::expected<void, std::string> migrate(Connection& connection) {
    const auto run = [&connection](std::string_view sql, const std::vector<postgres::Parameter>& parameters = {})
        -> std::expected<postgres::Result, std::string> {
        auto result = connection.execute(sql, parameters);
        if (!result) {
            return std::unexpected(result.error().detail);
        }
        return std::move(*result);
    };
    const auto steps = [&]() -> std::expected<void, std::string> {
        for (const std::string_view statement :
             {schema_lock, std::string_view("CREATE TABLE IF NOT EXISTS talus_schema (version bigint NOT NULL)")}) {
            if (auto done = run(statement); !done) {
                return std::unexpected(done.error());
            }
        }
        const auto version = run("SELECT version FROM talus_schema");
        if (!version) {
            return std::unexpected(version.error());
        }
        if (version->rows() > 1) {
            return std::unexpected("talus_schema holds more than one version");
        }
        const std::int64_t found = version->rows() == 0 ? 0 : version->number(0, 0);
        if (found > PostgresStore::schema_version) {
            return std::unexpected("was written by a newer talus-server (schema " + std::to_string(found) +
                                   ", this one knows " + std::to_string(PostgresStore::schema_version) + ")");
        }
        for (auto step = found; step < PostgresStore::schema_version; ++step) {
            for (const std::string_view statement : migrations[step]) {
                if (auto done = run(statement); !done) {
                    return std::unexpected("cannot be brought to schema " + std::to_string(step + 1) + ": " +
                                           done.error());
                }
            }
        }
        const std::string_view record = version->rows() == 0 ? "INSERT INTO talus_schema (version) VALUES ($1)"
                                                             : "UPDATE talus_schema SET version = $1";
        if (auto recorded = run(record, {number_parameter(PostgresStore::schema_version)}); !recorded) {
            return std::unexpected(recorded.error());
        }
        return {};
    };
    const auto migrated = in_transaction(connection, [&]() -> StoreResult<bool> {
        if (auto done = steps(); !done) {
            return std::unexpected(StoreError{StoreError::Kind::failed, std::move(done.error())});
        }
        return true;
    });
    if (!migrated) {
        return std::unexpected(migrated.error().detail);
    }
    return {};
}

}  // namespace

std::expected<std::unique_ptr<PostgresStore>, std::string> PostgresStore::open(
    const std::string& uri, const postgres::Pool::Settings& settings) {
    const auto fault = [&uri](const std::string& text) {
        return std::unexpected(postgres::shown_uri(uri) + " " + text);
    };
    if (settings.size == 0) {
        return fault("needs at least one connection");
    }
    auto pool = std::make_shared<postgres::Pool>(uri, settings);
    {
        auto lease = pool->acquire();
        if (!lease) {
            return fault("cannot be reached: " + lease.error().detail);
        }
        if (auto migrated = migrate(**lease); !migrated) {
            return fault(migrated.error());
        }
    }
    return std::unique_ptr<PostgresStore>(new PostgresStore(std::move(pool)));
}

template <typename Body>
StoreResult<bool> PostgresStore::transaction(Body body) {
    auto lease = pool_->acquire();
    if (!lease) {
        return store_error(lease.error());
    }
    Connection& connection = **lease;
    return in_transaction(connection, [&] { return body(connection); });
}

std::unique_ptr<AttemptLedger> PostgresStore::attempts(const AttemptBudgets& budgets) const {
    return std::make_unique<PostgresAttempts>(pool_, budgets);
}

StoreResult<std::optional<StoredAccount>> PostgresStore::find(const std::string& folded_nick) {
    auto lease = pool_->acquire();
    if (!lease) {
        return store_error(lease.error());
    }
    const auto found = (*lease)->execute(
        "SELECT id, nick, password_hash, code_salt, known_places FROM accounts WHERE nick_key = $1", {folded_nick});
    if (!found) {
        return store_error(found.error());
    }
    if (found->rows() == 0) {
        return std::nullopt;
    }
    StoredAccount account{found->number(0, 0), found->text(0, 1), found->text(0, 2), {}, found->text(0, 4)};
    const std::vector<std::uint8_t> salt = found->bytes(0, 3);
    if (salt.size() != account.code_salt.size()) {
        return std::unexpected(StoreError{StoreError::Kind::failed, "a stored code salt has the wrong size"});
    }
    std::copy(salt.begin(), salt.end(), account.code_salt.begin());
    return account;
}

StoreResult<bool> PostgresStore::nick_taken(const NickKeys& keys) {
    auto lease = pool_->acquire();
    if (!lease) {
        return store_error(lease.error());
    }
    const auto found = (*lease)->execute("SELECT 1 FROM accounts WHERE nick_key = $1 OR nick_skeleton = $2 LIMIT 1",
                                         {keys.folded, keys.skeleton});
    if (!found) {
        return store_error(found.error());
    }
    return found->rows() > 0;
}

StoreResult<bool> PostgresStore::create(const std::string& nick, const NickKeys& keys, const Credentials& credentials,
                                        const TicketClock& clock) {
    return transaction([&](Connection& connection) -> StoreResult<bool> {
        // A nick (or a look-alike) another registration holds, committed or
        // not yet, makes no row here: the later of two waits for the earlier.
        const auto inserted = connection.execute(
            "INSERT INTO accounts (nick, nick_key, nick_skeleton, password_hash, code_salt)"
            " VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING RETURNING id",
            {nick, keys.folded, keys.skeleton, credentials.password_hash, bytes_parameter(credentials.code_salt)});
        if (!inserted) {
            return store_error(inserted.error());
        }
        if (inserted->rows() == 0) {
            return false;
        }
        if (auto stored = store_credentials(connection, inserted->number(0, 0), credentials, clock); !stored) {
            return std::unexpected(stored.error());
        }
        return true;
    });
}

StoreResult<void> PostgresStore::add_ticket(std::int64_t account_id, const TicketHash& ticket_hash,
                                            const TicketClock& clock) {
    const auto added = transaction([&](Connection& connection) -> StoreResult<bool> {
        const auto locked = lock_account(connection, account_id);
        if (!locked) {
            return locked;
        }
        if (!*locked) {
            return std::unexpected(StoreError{StoreError::Kind::failed, "a ticket for an account that does not exist"});
        }
        if (auto inserted = insert_ticket(connection, account_id, ticket_hash, clock); !inserted) {
            return std::unexpected(inserted.error());
        }
        return true;
    });
    if (!added) {
        return std::unexpected(added.error());
    }
    return {};
}

StoreResult<bool> PostgresStore::holds_codes(std::int64_t account_id, const std::array<CodeHash, 3>& codes) {
    auto lease = pool_->acquire();
    if (!lease) {
        return store_error(lease.error());
    }
    const auto counted =
        (*lease)->execute("SELECT count(*) FROM backup_codes WHERE account_id = $1 AND code_hash IN ($2, $3, $4)",
                          code_parameters(account_id, codes));
    if (!counted) {
        return store_error(counted.error());
    }
    return counted->number(0, 0) == static_cast<std::int64_t>(codes.size());
}

StoreResult<bool> PostgresStore::recover(std::int64_t account_id, const std::array<CodeHash, 3>& used_codes,
                                         const Credentials& replacement, const TicketClock& clock) {
    return transaction([&](Connection& connection) -> StoreResult<bool> {
        const auto locked = lock_account(connection, account_id);
        if (!locked || !*locked) {
            return locked;
        }
        // The codes are spent here, in the recovery's own transaction: of two
        // recoveries with the same codes the second finds them gone.
        const auto spent =
            connection.execute("DELETE FROM backup_codes WHERE account_id = $1 AND code_hash IN ($2, $3, $4)",
                               code_parameters(account_id, used_codes));
        if (!spent) {
            return store_error(spent.error());
        }
        if (spent->affected() != static_cast<std::int64_t>(used_codes.size())) {
            return false;  // not all three belong to the account
        }
        // Every old code and ticket stops working with the old password.
        for (const std::string_view statement :
             {"DELETE FROM backup_codes WHERE account_id = $1", "DELETE FROM tickets WHERE account_id = $1"}) {
            if (auto removed = connection.execute(statement, {number_parameter(account_id)}); !removed) {
                return store_error(removed.error());
            }
        }
        const auto updated = connection.execute(
            "UPDATE accounts SET password_hash = $1, code_salt = $2 WHERE id = $3",
            {replacement.password_hash, bytes_parameter(replacement.code_salt), number_parameter(account_id)});
        if (!updated) {
            return store_error(updated.error());
        }
        if (auto stored = store_credentials(connection, account_id, replacement, clock); !stored) {
            return std::unexpected(stored.error());
        }
        return true;
    });
}

StoreResult<std::optional<std::string>> PostgresStore::check_ticket(const TicketHash& ticket_hash,
                                                                    const TicketClock& clock) {
    auto lease = pool_->acquire();
    if (!lease) {
        return store_error(lease.error());
    }
    const auto found = (*lease)->execute(
        "SELECT accounts.nick, tickets.expires_at FROM tickets JOIN accounts ON accounts.id = tickets.account_id"
        " WHERE tickets.ticket_hash = $1",
        {bytes_parameter(ticket_hash)});
    if (!found) {
        return store_error(found.error());
    }
    if (found->rows() == 0) {
        return std::nullopt;
    }
    std::string nick = found->text(0, 0);
    const std::int64_t expires_at = found->number(0, 1);
    const bool alive = expires_at > seconds_of(clock.now);
    if (alive && !renewal_due(expires_at, clock)) {
        return nick;
    }
    // An expired ticket goes; a living one is renewed.
    const auto changed =
        alive ? (*lease)->execute(
                    "UPDATE tickets SET expires_at = $2 WHERE ticket_hash = $1",
                    {bytes_parameter(ticket_hash), number_parameter(seconds_of(clock.now + clock.lifetime))})
              : (*lease)->execute("DELETE FROM tickets WHERE ticket_hash = $1", {bytes_parameter(ticket_hash)});
    if (!changed) {
        return store_error(changed.error());
    }
    return alive ? std::optional<std::string>(std::move(nick)) : std::nullopt;
}

StoreResult<void> PostgresStore::remove_ticket(const TicketHash& ticket_hash) {
    auto lease = pool_->acquire();
    if (!lease) {
        return store_error(lease.error());
    }
    if (auto removed = (*lease)->execute("DELETE FROM tickets WHERE ticket_hash = $1", {bytes_parameter(ticket_hash)});
        !removed) {
        return store_error(removed.error());
    }
    return {};
}

StoreResult<bool> PostgresStore::remove_account(const std::string& folded_nick, const std::string& password_hash) {
    auto lease = pool_->acquire();
    if (!lease) {
        return store_error(lease.error());
    }
    const auto removed = (*lease)->execute("DELETE FROM accounts WHERE nick_key = $1 AND password_hash = $2",
                                           {folded_nick, password_hash});
    if (!removed) {
        return store_error(removed.error());
    }
    return removed->affected() > 0;
}

StoreResult<void> PostgresStore::remember_place(std::int64_t account_id, const std::string& place) {
    const auto remembered = transaction([&](Connection& connection) -> StoreResult<bool> {
        const auto found = connection.execute("SELECT known_places FROM accounts WHERE id = $1 FOR UPDATE",
                                              {number_parameter(account_id)});
        if (!found) {
            return store_error(found.error());
        }
        if (found->rows() == 0) {
            return false;  // gone meanwhile: nothing to remember
        }
        if (auto updated = connection.execute("UPDATE accounts SET known_places = $2 WHERE id = $1",
                                              {number_parameter(account_id), with_place(found->text(0, 0), place)});
            !updated) {
            return store_error(updated.error());
        }
        return true;
    });
    if (!remembered) {
        return std::unexpected(remembered.error());
    }
    return {};
}

std::expected<std::size_t, std::string> PostgresStore::import_accounts(const NextAccount& next) {
    std::size_t copied = 0;
    std::string reason;
    const auto imported = transaction([&](Connection& connection) -> StoreResult<bool> {
        // Nobody else registers while the copy runs.
        if (auto locked = connection.execute("LOCK TABLE accounts IN EXCLUSIVE MODE"); !locked) {
            return store_error(locked.error());
        }
        const auto present = connection.execute("SELECT count(*) FROM accounts");
        if (!present) {
            return store_error(present.error());
        }
        if (present->number(0, 0) != 0) {
            reason = "holds " + present->text(0, 0) + " accounts already: copy into an empty database";
            return false;
        }
        for (;;) {
            auto account = next();
            if (!account) {
                reason = account.error();
                return false;
            }
            if (!*account) {
                return true;
            }
            const CopiedAccount& row = **account;
            const auto inserted = connection.execute(
                "INSERT INTO accounts (nick, nick_key, nick_skeleton, password_hash, code_salt)"
                " VALUES ($1, $2, $3, $4, $5) RETURNING id",
                {row.nick, row.keys.folded,
                 row.keys.skeleton.empty() ? postgres::Parameter() : postgres::Parameter(row.keys.skeleton),
                 row.password_hash, bytes_parameter(row.code_salt)});
            if (!inserted) {
                return store_error(inserted.error());
            }
            const std::int64_t id = inserted->number(0, 0);
            for (const CodeHash& code : row.code_hashes) {
                if (auto done = connection.execute("INSERT INTO backup_codes (account_id, code_hash) VALUES ($1, $2)",
                                                   {number_parameter(id), bytes_parameter(code)});
                    !done) {
                    return store_error(done.error());
                }
            }
            for (const CopiedAccount::Ticket& ticket : row.tickets) {
                if (auto done = connection.execute(
                        "INSERT INTO tickets (ticket_hash, account_id, issued_at, expires_at) VALUES ($1, $2, $3, $4)",
                        {bytes_parameter(ticket.hash), number_parameter(id), number_parameter(ticket.issued_at),
                         number_parameter(ticket.expires_at)});
                    !done) {
                    return store_error(done.error());
                }
            }
            ++copied;
        }
    });
    if (!imported) {
        return std::unexpected(imported.error().detail);
    }
    if (!*imported) {
        return std::unexpected(reason);
    }
    return copied;
}

}  // namespace talus::server
