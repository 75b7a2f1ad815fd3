#include "accounts/stores/sqlite_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "accounts/rules/input_rules.hpp"
#include "accounts/rules/known_places.hpp"
#include "accounts/stores/sqlite_transaction.hpp"
#include "accounts/stores/ticket_renewal.hpp"

namespace talus::server {
namespace {

// The first schema. A file of this version (user_version 0) is brought up to
// date by the steps of `upgrade_to_1`; a new file takes the same road.
// nick_key is the case-folded nick that makes nicks unique in any letter case.
constexpr std::string_view schema_0[] = {
    "CREATE TABLE IF NOT EXISTS accounts ("
    " id INTEGER PRIMARY KEY,"
    " nick TEXT NOT NULL,"
    " nick_key TEXT NOT NULL UNIQUE,"
    " password_hash TEXT NOT NULL,"
    " code_salt BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS backup_codes ("
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " code_hash BLOB NOT NULL,"
    " PRIMARY KEY (account_id, code_hash))",
    "CREATE TABLE IF NOT EXISTS tickets ("
    " ticket_hash BLOB PRIMARY KEY,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE)",
    "CREATE INDEX IF NOT EXISTS tickets_by_account ON tickets(account_id)",
};

// Version 1: the look-alike key beside nick_key (NULL for an account that
// already looked like an older one when the file was upgraded: it keeps
// signing in, and the older one's key refuses new look-alikes), and tickets
// that expire. Times are Unix seconds.
constexpr std::string_view schema_1[] = {
    "ALTER TABLE accounts ADD COLUMN nick_skeleton TEXT",
    "CREATE UNIQUE INDEX accounts_by_skeleton ON accounts(nick_skeleton)",
    "ALTER TABLE tickets ADD COLUMN issued_at INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE tickets ADD COLUMN expires_at INTEGER NOT NULL DEFAULT 0",
};
// Version 2: the places of each account's last sign-ins (known_places.hpp).
constexpr std::string_view schema_2[] = {
    "ALTER TABLE accounts ADD COLUMN known_places TEXT NOT NULL DEFAULT ''",
    "PRAGMA user_version = 2",
};
constexpr std::int64_t current_version = 2;

std::unexpected<StoreError> failed(const sqlite::Error& error) {
    const auto kind = error.failure == sqlite::Failure::busy ? StoreError::Kind::unavailable : StoreError::Kind::failed;
    return std::unexpected(StoreError{kind, error.detail});
}
template <typename T>
std::unexpected<StoreError> failed(const std::expected<T, sqlite::Error>& result) {
    return failed(result.error());
}

// A missing file only when creating is asked for, and then readable and
// writable by its owner only before SQLite first writes to it (SQLite gives
// its -wal and -shm files the same mode). An existing file of zero bytes is
// no database: SQLite would take it for a new one.
std::expected<void, std::string> prepare_file(const std::filesystem::path& path, const SqliteSettings& settings) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
        if (settings.missing == sqlite::Database::Missing::refuse) {
            return std::unexpected("does not exist (--create-db creates a new, empty one)");
        }
        const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (created < 0) {
            return std::unexpected(std::string("cannot be created: ") + std::strerror(errno));
        }
        ::close(created);
        return {};
    }
    if (!std::filesystem::is_regular_file(status)) {
        return std::unexpected("is not a file");
    }
    if (std::filesystem::file_size(path, error) == 0 && !error) {
        return std::unexpected(
            "is empty (0 bytes), not an account database: restore it from a backup, or remove it "
            "and start with --create-db");
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
    if (error) {
        return std::unexpected("cannot be made private: " + error.message());
    }
    return {};
}

// SQLite's quick check reads every page: a file with corrupt pages is
// refused at start rather than failing requests later.
std::expected<void, std::string> quick_check(sqlite::Database& database) {
    auto check = database.prepare("PRAGMA quick_check");
    if (!check) {
        return std::unexpected("is not a readable SQLite database: " + check.error().detail);
    }
    const auto step = check->step();
    if (!step) {
        return std::unexpected("is not a readable SQLite database: " + step.error().detail);
    }
    if (*step != sqlite::Statement::Step::row || check->text(0) != "ok") {
        return std::unexpected("fails SQLite's quick check (" +
                               (*step == sqlite::Statement::Step::row ? check->text(0) : std::string("no answer")) +
                               "): restore it from a backup");
    }
    return {};
}

// journal_mode answers with the mode now in force. The statement ends here,
// since one left in progress would keep the upgrade from committing.
std::expected<void, std::string> use_wal(sqlite::Database& database) {
    auto wal = database.prepare("PRAGMA journal_mode=WAL");
    if (!wal) {
        return std::unexpected(wal.error().detail);
    }
    const auto mode = wal->step();
    if (!mode || *mode != sqlite::Statement::Step::row || wal->text(0) != "wal") {
        return std::unexpected("cannot use WAL mode");
    }
    return {};
}

std::expected<std::int64_t, std::string> user_version(sqlite::Database& database) {
    auto query = database.prepare("PRAGMA user_version");
    if (!query) {
        return std::unexpected(query.error().detail);
    }
    const auto step = query->step();
    if (!step) {
        return std::unexpected(step.error().detail);
    }
    return query->number(0);
}

// Gives every existing account its look-alike key in id order; returns how
// many already looked like an older one.
std::expected<std::size_t, std::string> fill_skeletons(sqlite::Database& database) {
    auto query = database.prepare("SELECT id, nick FROM accounts ORDER BY id");
    if (!query) {
        return std::unexpected(query.error().detail);
    }
    std::vector<std::pair<std::int64_t, std::string>> accounts;
    for (;;) {
        const auto step = query->step();
        if (!step) {
            return std::unexpected(step.error().detail);
        }
        if (*step == sqlite::Statement::Step::done) {
            break;
        }
        accounts.emplace_back(query->number(0), query->text(1));
    }
    std::size_t look_alikes = 0;
    for (const auto& [id, nick] : accounts) {
        // A statement per account: a reset after a failed step would repeat its error.
        auto update = database.prepare("UPDATE accounts SET nick_skeleton = ?1 WHERE id = ?2");
        if (!update) {
            return std::unexpected(update.error().detail);
        }
        if (auto updated = update->bind(1, nick_skeleton(nick)).bind(2, id).run(); !updated) {
            if (updated.error().failure != sqlite::Failure::constraint) {
                return std::unexpected(updated.error().detail);
            }
            ++look_alikes;
        }
    }
    return look_alikes;
}

// An upgrade that cannot begin says why as SQLite does; one begun and not
// carried through says so first.
std::unexpected<std::string> upgrade_not_begun(const sqlite::Error& error) { return std::unexpected(error.detail); }
std::string cannot_be_upgraded(const std::string& detail) { return "cannot be upgraded: " + detail; }
std::unexpected<std::string> upgrade_not_committed(const sqlite::Error& error) {
    return std::unexpected(cannot_be_upgraded(error.detail));
}

// Version 0 to 1 in one transaction: either the whole upgrade or none of it.
std::expected<std::string, std::string> upgrade_to_1(sqlite::Database& database, const SqliteSettings& settings) {
    const auto upgrade = [&]() -> std::expected<std::size_t, std::string> {
        for (const std::string_view statement : schema_1) {
            if (auto done = database.execute(statement); !done) {
                return std::unexpected(done.error().detail);
            }
        }
        auto look_alikes = fill_skeletons(database);
        if (!look_alikes) {
            return look_alikes;
        }
        // Tickets from before expiry live one lifetime from the upgrade.
        auto tickets = database.prepare("UPDATE tickets SET issued_at = ?1, expires_at = ?2");
        if (!tickets) {
            return std::unexpected(tickets.error().detail);
        }
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        tickets->bind(1, seconds_of(now)).bind(2, seconds_of(now + settings.ticket_lifetime));
        if (auto updated = tickets->run(); !updated) {
            return std::unexpected(updated.error().detail);
        }
        if (auto versioned = database.execute("PRAGMA user_version = 1"); !versioned) {
            return std::unexpected(versioned.error().detail);
        }
        return look_alikes;
    };
    const auto steps = in_transaction(
        database,
        [&]() -> std::expected<std::size_t, std::string> {
            auto look_alikes = upgrade();
            if (!look_alikes) {
                return std::unexpected(cannot_be_upgraded(look_alikes.error()));
            }
            return look_alikes;
        },
        upgrade_not_begun, upgrade_not_committed);
    if (!steps) {
        return std::unexpected(steps.error());
    }
    if (*steps == 0) {
        return std::string();
    }
    return std::to_string(*steps) +
           " existing accounts look like older ones; they keep signing in, new look-alikes are refused";
}

// Version 1 to 2 in one transaction.
std::expected<void, std::string> upgrade_to_2(sqlite::Database& database) {
    const auto upgrade = [&]() -> std::expected<void, std::string> {
        for (const std::string_view statement : schema_2) {
            if (auto done = database.execute(statement); !done) {
                return std::unexpected(cannot_be_upgraded(done.error().detail));
            }
        }
        return {};
    };
    return in_transaction(database, upgrade, upgrade_not_begun, upgrade_not_committed);
}

}  // namespace

std::expected<std::unique_ptr<SqliteStore>, std::string> SqliteStore::open(const std::filesystem::path& path,
                                                                           const SqliteSettings& settings) {
    const auto fault = [&](const std::string& text) { return std::unexpected(path.string() + " " + text); };
    if (auto prepared = prepare_file(path, settings); !prepared) {
        return fault(prepared.error());
    }
    auto database = sqlite::Database::open(path, sqlite::Database::Missing::refuse);
    if (!database) {
        return fault("cannot be opened: " + database.error().detail);
    }
    database->set_busy_timeout(settings.busy_timeout);
    if (auto checked = quick_check(*database); !checked) {
        return fault(checked.error());
    }
    if (auto wal = use_wal(*database); !wal) {
        return fault(wal.error());
    }
    if (auto keys = database->execute("PRAGMA foreign_keys=ON"); !keys) {
        return fault(keys.error().detail);
    }
    for (const std::string_view statement : schema_0) {
        if (auto created = database->execute(statement); !created) {
            return fault(created.error().detail);
        }
    }
    const auto version = user_version(*database);
    if (!version) {
        return fault(version.error());
    }
    if (*version > current_version) {
        return fault("was written by a newer talus-server (schema " + std::to_string(*version) + ")");
    }
    std::string note;
    if (*version < 1) {
        auto upgraded = upgrade_to_1(*database, settings);
        if (!upgraded) {
            return fault(upgraded.error());
        }
        note = std::move(*upgraded);
    }
    if (*version < 2) {
        if (auto upgraded = upgrade_to_2(*database); !upgraded) {
            return fault(upgraded.error());
        }
    }
    const int watched = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (watched < 0) {
        return fault(std::string("cannot be watched: ") + std::strerror(errno));
    }
    std::unique_ptr<SqliteStore> store(new SqliteStore(std::move(*database), watched));
    store->opening_note_ = std::move(note);
    return store;
}

SqliteStore::~SqliteStore() { ::close(watched_file_); }

StoreResult<void> SqliteStore::usable() const {
    struct stat status{};
    if (::fstat(watched_file_, &status) != 0) {
        return std::unexpected(
            StoreError{StoreError::Kind::unavailable, std::string("fstat: ") + std::strerror(errno)});
    }
    if (status.st_nlink == 0) {
        return std::unexpected(
            StoreError{StoreError::Kind::unavailable, "the database file was deleted while the server runs"});
    }
    return {};
}

StoreResult<std::optional<StoredAccount>> SqliteStore::find(const std::string& folded_nick) {
    const std::lock_guard lock(mutex_);
    if (auto ready = usable(); !ready) {
        return std::unexpected(ready.error());
    }
    auto kept_query =
        database_.kept("SELECT id, nick, password_hash, code_salt, known_places FROM accounts WHERE nick_key = ?1");
    if (!kept_query) {
        return failed(kept_query);
    }
    sqlite::Statement& query = **kept_query;
    query.bind(1, folded_nick);
    const auto step = query.step();
    if (!step) {
        return failed(step);
    }
    if (*step == sqlite::Statement::Step::done) {
        return std::nullopt;
    }
    StoredAccount account{query.number(0), query.text(1), query.text(2), {}, query.text(4)};
    const std::vector<std::uint8_t> salt = query.blob(3);
    if (salt.size() != account.code_salt.size()) {
        return std::unexpected(StoreError{StoreError::Kind::failed, "a stored code salt has the wrong size"});
    }
    std::copy(salt.begin(), salt.end(), account.code_salt.begin());
    return account;
}

StoreResult<bool> SqliteStore::nick_taken(const NickKeys& keys) {
    const std::lock_guard lock(mutex_);
    if (auto ready = usable(); !ready) {
        return std::unexpected(ready.error());
    }
    auto query = database_.prepare("SELECT 1 FROM accounts WHERE nick_key = ?1 OR nick_skeleton = ?2 LIMIT 1");
    if (!query) {
        return failed(query);
    }
    const auto step = query->bind(1, keys.folded).bind(2, keys.skeleton).step();
    if (!step) {
        return failed(step);
    }
    return *step == sqlite::Statement::Step::row;
}

template <typename Body>
StoreResult<bool> SqliteStore::transaction(Body body) {
    if (auto ready = usable(); !ready) {
        return std::unexpected(ready.error());
    }
    const auto store_error = [](const sqlite::Error& error) { return failed(error); };
    return in_transaction(database_, std::move(body), store_error, store_error);
}

StoreResult<void> SqliteStore::insert_ticket(std::int64_t account_id, const TicketHash& ticket_hash,
                                             const TicketClock& clock) {
    auto insert = database_.prepare(
        "INSERT INTO tickets (ticket_hash, account_id, issued_at, expires_at) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) {
        return failed(insert);
    }
    insert->bind(1, ticket_hash).bind(2, account_id).bind(3, seconds_of(clock.now));
    if (auto inserted = insert->bind(4, seconds_of(clock.now + clock.lifetime)).run(); !inserted) {
        return failed(inserted);
    }
    // The account's expired tickets, and all but its newest ones.
    auto prune = database_.prepare(
        "DELETE FROM tickets WHERE account_id = ?1 AND (expires_at <= ?2 OR rowid NOT IN"
        " (SELECT rowid FROM tickets WHERE account_id = ?1 ORDER BY issued_at DESC, rowid DESC LIMIT ?3))");
    if (!prune) {
        return failed(prune);
    }
    prune->bind(1, account_id).bind(2, seconds_of(clock.now));
    if (auto pruned = prune->bind(3, static_cast<std::int64_t>(tickets_per_account)).run(); !pruned) {
        return failed(pruned);
    }
    return {};
}

StoreResult<void> SqliteStore::store_credentials(std::int64_t account_id, const Credentials& credentials,
                                                 const TicketClock& clock) {
    auto codes = database_.prepare("INSERT INTO backup_codes (account_id, code_hash) VALUES (?1, ?2)");
    if (!codes) {
        return failed(codes);
    }
    for (const CodeHash& hash : credentials.code_hashes) {
        codes->bind(1, account_id).bind(2, hash);
        if (auto inserted = codes->run(); !inserted) {
            return failed(inserted);
        }
        if (auto reset = codes->reset(); !reset) {
            return failed(reset);
        }
    }
    return insert_ticket(account_id, credentials.ticket_hash, clock);
}

StoreResult<bool> SqliteStore::create(const std::string& nick, const NickKeys& keys, const Credentials& credentials,
                                      const TicketClock& clock) {
    const std::lock_guard lock(mutex_);
    return transaction([&]() -> StoreResult<bool> {
        auto insert = database_.prepare(
            "INSERT INTO accounts (nick, nick_key, nick_skeleton, password_hash, code_salt)"
            " VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!insert) {
            return failed(insert);
        }
        insert->bind(1, nick).bind(2, keys.folded).bind(3, keys.skeleton);
        insert->bind(4, credentials.password_hash).bind(5, credentials.code_salt);
        if (auto inserted = insert->run(); !inserted) {
            if (inserted.error().failure == sqlite::Failure::constraint) {
                return false;  // the nick, or one that looks like it, is taken
            }
            return failed(inserted);
        }
        if (auto stored = store_credentials(database_.last_insert_id(), credentials, clock); !stored) {
            return std::unexpected(stored.error());
        }
        return true;
    });
}

StoreResult<void> SqliteStore::add_ticket(std::int64_t account_id, const TicketHash& ticket_hash,
                                          const TicketClock& clock) {
    const std::lock_guard lock(mutex_);
    const auto added = transaction([&]() -> StoreResult<bool> {
        if (auto inserted = insert_ticket(account_id, ticket_hash, clock); !inserted) {
            return std::unexpected(inserted.error());
        }
        return true;
    });
    if (!added) {
        return std::unexpected(added.error());
    }
    return {};
}

StoreResult<bool> SqliteStore::holds_codes(std::int64_t account_id, const std::array<CodeHash, 3>& codes) {
    const std::lock_guard lock(mutex_);
    if (auto ready = usable(); !ready) {
        return std::unexpected(ready.error());
    }
    auto query =
        database_.prepare("SELECT count(*) FROM backup_codes WHERE account_id = ?1 AND code_hash IN (?2, ?3, ?4)");
    if (!query) {
        return failed(query);
    }
    const auto step = query->bind(1, account_id).bind(2, codes[0]).bind(3, codes[1]).bind(4, codes[2]).step();
    if (!step) {
        return failed(step);
    }
    return query->number(0) == static_cast<std::int64_t>(codes.size());
}

StoreResult<bool> SqliteStore::recover(std::int64_t account_id, const std::array<CodeHash, 3>& used_codes,
                                       const Credentials& replacement, const TicketClock& clock) {
    const std::lock_guard lock(mutex_);
    return transaction([&]() -> StoreResult<bool> {
        auto spend = database_.prepare("DELETE FROM backup_codes WHERE account_id = ?1 AND code_hash IN (?2, ?3, ?4)");
        if (!spend) {
            return failed(spend);
        }
        spend->bind(1, account_id).bind(2, used_codes[0]).bind(3, used_codes[1]).bind(4, used_codes[2]);
        if (auto spent = spend->run(); !spent) {
            return failed(spent);
        }
        if (database_.changes() != static_cast<std::int64_t>(used_codes.size())) {
            return false;  // not all three belong to the account
        }
        // Every old code and ticket stops working with the old password.
        for (const std::string_view statement :
             {"DELETE FROM backup_codes WHERE account_id = ?1", "DELETE FROM tickets WHERE account_id = ?1"}) {
            auto remove = database_.prepare(statement);
            if (!remove) {
                return failed(remove);
            }
            if (auto removed = remove->bind(1, account_id).run(); !removed) {
                return failed(removed);
            }
        }
        auto update = database_.prepare("UPDATE accounts SET password_hash = ?1, code_salt = ?2 WHERE id = ?3");
        if (!update) {
            return failed(update);
        }
        if (auto updated =
                update->bind(1, replacement.password_hash).bind(2, replacement.code_salt).bind(3, account_id).run();
            !updated) {
            return failed(updated);
        }
        if (auto stored = store_credentials(account_id, replacement, clock); !stored) {
            return std::unexpected(stored.error());
        }
        return true;
    });
}

StoreResult<std::optional<std::string>> SqliteStore::check_ticket(const TicketHash& ticket_hash,
                                                                  const TicketClock& clock) {
    const std::lock_guard lock(mutex_);
    if (auto ready = usable(); !ready) {
        return std::unexpected(ready.error());
    }
    auto kept_query = database_.kept(
        "SELECT accounts.nick, tickets.expires_at FROM tickets JOIN accounts ON accounts.id = tickets.account_id"
        " WHERE tickets.ticket_hash = ?1");
    if (!kept_query) {
        return failed(kept_query);
    }
    sqlite::Statement& query = **kept_query;
    query.bind(1, ticket_hash);
    const auto step = query.step();
    if (!step) {
        return failed(step);
    }
    if (*step == sqlite::Statement::Step::done) {
        return std::nullopt;
    }
    std::string nick = query.text(0);
    const std::int64_t expires_at = query.number(1);
    const bool alive = expires_at > seconds_of(clock.now);
    if (alive && !renewal_due(expires_at, clock)) {
        return nick;
    }
    // An expired ticket goes; a living one is renewed.
    auto kept_change = alive ? database_.kept("UPDATE tickets SET expires_at = ?2 WHERE ticket_hash = ?1")
                             : database_.kept("DELETE FROM tickets WHERE ticket_hash = ?1");
    if (!kept_change) {
        return failed(kept_change);
    }
    sqlite::Statement& change = **kept_change;
    change.bind(1, ticket_hash);
    if (alive) {
        change.bind(2, seconds_of(clock.now + clock.lifetime));
    }
    if (auto changed = change.run(); !changed) {
        return failed(changed);
    }
    return alive ? std::optional<std::string>(std::move(nick)) : std::nullopt;
}

StoreResult<void> SqliteStore::remove_ticket(const TicketHash& ticket_hash) {
    const std::lock_guard lock(mutex_);
    if (auto ready = usable(); !ready) {
        return std::unexpected(ready.error());
    }
    auto remove = database_.prepare("DELETE FROM tickets WHERE ticket_hash = ?1");
    if (!remove) {
        return failed(remove);
    }
    if (auto removed = remove->bind(1, ticket_hash).run(); !removed) {
        return failed(removed);
    }
    return {};
}

StoreResult<bool> SqliteStore::remove_account(const std::string& folded_nick, const std::string& password_hash) {
    const std::lock_guard lock(mutex_);
    if (auto ready = usable(); !ready) {
        return std::unexpected(ready.error());
    }
    auto remove = database_.prepare("DELETE FROM accounts WHERE nick_key = ?1 AND password_hash = ?2");
    if (!remove) {
        return failed(remove);
    }
    if (auto removed = remove->bind(1, folded_nick).bind(2, password_hash).run(); !removed) {
        return failed(removed);
    }
    return database_.changes() > 0;
}

StoreResult<void> SqliteStore::remember_place(std::int64_t account_id, const std::string& place) {
    const std::lock_guard lock(mutex_);
    const auto remembered = transaction([&]() -> StoreResult<bool> {
        auto query = database_.prepare("SELECT known_places FROM accounts WHERE id = ?1");
        if (!query) {
            return failed(query);
        }
        const auto step = query->bind(1, account_id).step();
        if (!step) {
            return failed(step);
        }
        if (*step == sqlite::Statement::Step::done) {
            return false;  // gone meanwhile: nothing to remember
        }
        auto update = database_.prepare("UPDATE accounts SET known_places = ?2 WHERE id = ?1");
        if (!update) {
            return failed(update);
        }
        if (auto updated = update->bind(1, account_id).bind(2, with_place(query->text(0), place)).run(); !updated) {
            return failed(updated);
        }
        return true;
    });
    if (!remembered) {
        return std::unexpected(remembered.error());
    }
    return {};
}

}  // namespace talus::server
