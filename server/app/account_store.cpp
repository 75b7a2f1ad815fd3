#include "account_store.hpp"

#include <fstream>
#include <system_error>

namespace talus::server {
namespace {

// nick_key is the case-folded nick that makes nicks unique in any letter case.
constexpr std::string_view schema[] = {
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

// Creates the file readable and writable by its owner only before SQLite
// first writes to it; SQLite gives its -wal and -shm files the same mode.
std::expected<void, std::string> restrict_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        std::ofstream create(path, std::ios::binary | std::ios::app);
        if (!create) {
            return std::unexpected("cannot create " + path.string());
        }
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
    if (error) {
        return std::unexpected("cannot restrict " + path.string() + ": " + error.message());
    }
    return {};
}

template <typename T>
std::unexpected<std::string> failed(const std::expected<T, std::string>& result) {
    return std::unexpected(result.error());
}

}  // namespace

std::expected<AccountStore, std::string> AccountStore::open(const std::filesystem::path& path) {
    if (auto restricted = restrict_file(path); !restricted) {
        return failed(restricted);
    }
    auto database = sqlite::Database::open(path);
    if (!database) {
        return failed(database);
    }
    // journal_mode answers with the mode now in force.
    auto wal = database->prepare("PRAGMA journal_mode=WAL");
    if (!wal) {
        return failed(wal);
    }
    const auto mode = wal->step();
    if (!mode || *mode != sqlite::Statement::Step::row || wal->text(0) != "wal") {
        return std::unexpected("the database cannot use WAL mode");
    }
    if (auto keys = database->execute("PRAGMA foreign_keys=ON"); !keys) {
        return failed(keys);
    }
    for (const std::string_view statement : schema) {
        if (auto created = database->execute(statement); !created) {
            return failed(created);
        }
    }
    return AccountStore(std::move(*database));
}

std::expected<std::optional<StoredAccount>, std::string> AccountStore::find(const std::string& nick_key) {
    const std::lock_guard lock(mutex_);
    auto query = database_.prepare("SELECT id, nick, password_hash, code_salt FROM accounts WHERE nick_key = ?1");
    if (!query) {
        return failed(query);
    }
    query->bind(1, nick_key);
    const auto step = query->step();
    if (!step) {
        return failed(step);
    }
    if (*step == sqlite::Statement::Step::done) {
        return std::nullopt;
    }
    StoredAccount account{query->number(0), query->text(1), query->text(2), {}};
    const std::vector<std::uint8_t> salt = query->blob(3);
    if (salt.size() != account.code_salt.size()) {
        return std::unexpected("a stored code salt has the wrong size");
    }
    std::copy(salt.begin(), salt.end(), account.code_salt.begin());
    return account;
}

template <typename Body>
std::expected<bool, std::string> AccountStore::transaction(Body body) {
    if (auto begun = database_.execute("BEGIN IMMEDIATE"); !begun) {
        return failed(begun);
    }
    const std::expected<bool, std::string> result = body();
    if (!result || !*result) {
        (void)database_.execute("ROLLBACK");
        return result;
    }
    if (auto committed = database_.execute("COMMIT"); !committed) {
        (void)database_.execute("ROLLBACK");
        return failed(committed);
    }
    return true;
}

std::expected<void, std::string> AccountStore::store_credentials(std::int64_t account_id, const Credentials& credentials) {
    auto codes = database_.prepare("INSERT INTO backup_codes (account_id, code_hash) VALUES (?1, ?2)");
    if (!codes) {
        return failed(codes);
    }
    for (const CodeHash& hash : credentials.code_hashes) {
        codes->bind(1, account_id).bind(2, hash);
        if (auto inserted = codes->run(); !inserted) {
            return inserted;
        }
        if (auto reset = codes->reset(); !reset) {
            return reset;
        }
    }
    auto ticket = database_.prepare("INSERT INTO tickets (ticket_hash, account_id) VALUES (?1, ?2)");
    if (!ticket) {
        return failed(ticket);
    }
    return ticket->bind(1, credentials.ticket_hash).bind(2, account_id).run();
}

std::expected<bool, std::string> AccountStore::create(const std::string& nick, const std::string& nick_key,
                                                      const Credentials& credentials) {
    const std::lock_guard lock(mutex_);
    return transaction([&]() -> std::expected<bool, std::string> {
        auto insert =
            database_.prepare("INSERT INTO accounts (nick, nick_key, password_hash, code_salt) VALUES (?1, ?2, ?3, ?4)");
        if (!insert) {
            return failed(insert);
        }
        insert->bind(1, nick).bind(2, nick_key).bind(3, credentials.password_hash).bind(4, credentials.code_salt);
        if (auto inserted = insert->run(); !inserted) {
            if (sqlite::is_constraint_error(inserted.error())) {
                return false;  // the nick is taken
            }
            return failed(inserted);
        }
        if (auto stored = store_credentials(database_.last_insert_id(), credentials); !stored) {
            return failed(stored);
        }
        return true;
    });
}

std::expected<void, std::string> AccountStore::add_ticket(std::int64_t account_id, const TicketHash& ticket_hash) {
    const std::lock_guard lock(mutex_);
    auto insert = database_.prepare("INSERT INTO tickets (ticket_hash, account_id) VALUES (?1, ?2)");
    if (!insert) {
        return failed(insert);
    }
    return insert->bind(1, ticket_hash).bind(2, account_id).run();
}

std::expected<bool, std::string> AccountStore::recover(std::int64_t account_id, const std::array<CodeHash, 3>& used_codes,
                                                       const Credentials& replacement) {
    const std::lock_guard lock(mutex_);
    return transaction([&]() -> std::expected<bool, std::string> {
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
        if (auto updated = update->bind(1, replacement.password_hash).bind(2, replacement.code_salt).bind(3, account_id).run();
            !updated) {
            return failed(updated);
        }
        if (auto stored = store_credentials(account_id, replacement); !stored) {
            return failed(stored);
        }
        return true;
    });
}

std::expected<std::optional<std::string>, std::string> AccountStore::nick_of_ticket(const TicketHash& ticket_hash) {
    const std::lock_guard lock(mutex_);
    auto query = database_.prepare(
        "SELECT accounts.nick FROM tickets JOIN accounts ON accounts.id = tickets.account_id WHERE tickets.ticket_hash = ?1");
    if (!query) {
        return failed(query);
    }
    query->bind(1, ticket_hash);
    const auto step = query->step();
    if (!step) {
        return failed(step);
    }
    if (*step == sqlite::Statement::Step::done) {
        return std::nullopt;
    }
    return query->text(0);
}

std::expected<void, std::string> AccountStore::remove_ticket(const TicketHash& ticket_hash) {
    const std::lock_guard lock(mutex_);
    auto remove = database_.prepare("DELETE FROM tickets WHERE ticket_hash = ?1");
    if (!remove) {
        return failed(remove);
    }
    return remove->bind(1, ticket_hash).run();
}

}  // namespace talus::server
