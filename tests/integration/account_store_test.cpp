// One set of cases for every account store: SQLite in a temporary file and
// PostgreSQL in a private cluster that this program starts with
// scripts/postgres.sh and stops again. Where a case needs two servers, it
// opens the same database twice, as two nodes would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "accounts/rules/input_rules.hpp"
#include "accounts/stores/postgres_store.hpp"
#include "accounts/stores/sqlite_store.hpp"
#include "tests/support/temp_folder.hpp"

using namespace talus::server;
using namespace std::chrono_literals;

namespace {

// Runs a command line; its standard output and exit status.
std::pair<std::string, int> run(const std::string& line) {
    // The line goes through the shell, and only standard output is captured. A caller that wants
    // error texts as well adds 2>&1 to the line.
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return {"", -1};
    }
    std::string output;
    std::array<char, 256> chunk{};
    // Each call reads at most 255 characters. A longer line arrives in pieces, which the loop
    // joins again.
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        output += chunk.data();
    }
    const int status = ::pclose(pipe);
    // Only newlines at the end are removed, so that a one-line output can be used as a connection
    // string or compared exactly.
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    // pclose returns a wait status and not the exit code itself. A normal exit with 1 gives 1, and
    // a shell ended by a signal gives -1.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Runs scripts/postgres.sh; its output, or nothing when it failed.
std::optional<std::string> postgres_script(const std::string& command) {
    // The folder goes with every command, so "start" and "stop" act on the same cluster.
    auto [output, status] = run(std::string(TALUS_POSTGRES_SCRIPT) + " " + command + " " + TALUS_POSTGRES_FOLDER);
    if (status != 0) {
        return std::nullopt;
    }
    return output;
}

// The cluster for the whole program: started once, stopped at the end.
class PostgresCluster : public ::testing::Environment {
public:
    void SetUp() override {
        auto started = postgres_script("start");
        // A fatal failure in a global environment makes the framework skip the tests, so a missing
        // PostgreSQL is reported once and not by each case.
        ASSERT_TRUE(started)
            << "scripts/postgres.sh start failed (scripts/install-deps.sh cluster installs PostgreSQL)";
        // The script's standard output is the connection string and nothing else. The stores, the
        // helper connections and talusctl are all given this value.
        uri = *started;
    }
    // The data stays for the next case (each drops the tables first); only
    // the server goes.
    void TearDown() override { EXPECT_TRUE(postgres_script("stop")); }
    // Static, so fixtures can read it without a pointer to the environment object, which the
    // framework owns.
    static inline std::string uri;
};

// Every case starts from an empty database.
void empty_postgres_database() {
    // A failed assertion here returns only from this function. The calling fixture goes on, with
    // the failure recorded.
    auto connection = postgres::Connection::open(PostgresCluster::uri, 5s);
    ASSERT_TRUE(connection) << connection.error().detail;
    // The schema table goes too, so the next PostgresStore::open starts from nothing. IF EXISTS
    // covers the first case on a new cluster and cases that left some tables out.
    auto dropped = connection->execute("DROP TABLE IF EXISTS tickets, backup_codes, accounts, attempts, talus_schema");
    ASSERT_TRUE(dropped) << dropped.error().detail;
}

enum class Backend { sqlite, postgres };
// The test framework finds this overload by the argument's type and uses it to print the parameter
// by name.
void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::sqlite ? "sqlite" : "postgres"); }

// Credentials whose every hash is derived from `seed`, so that each case
// can tell them apart.
Credentials credentials(std::uint8_t seed) {
    Credentials made;
    made.password_hash = "$argon2id$stand-in-" + std::to_string(seed);
    made.code_salt.fill(seed);
    for (std::size_t index = 0; index < made.code_hashes.size(); ++index) {
        // Code n is filled with seed + n, so seed 30 gives bytes of 30 for code 0 and 35 for code
        // 5. Neighbouring seeds therefore share code hashes: code 1 of seed 40 equals code 0 of
        // seed 41. Tell accounts apart by password hash or salt instead.
        made.code_hashes[index].fill(static_cast<std::uint8_t>(seed + index));
    }
    // The offset of 100 keeps these apart from the small values passed to ticket(). Seed 20 gives
    // a ticket of 120s.
    made.ticket_hash.fill(static_cast<std::uint8_t>(seed + 100));
    return made;
}

// Two keys, because two kinds of clash are refused: the first ignores letter case, and the second
// also catches letters of another alphabet that look the same.
NickKeys keys_of(const std::string& nick) { return {nick_key(nick), nick_skeleton(nick)}; }

TicketHash ticket(std::uint8_t value) {
    TicketHash hash{};
    hash.fill(value);
    return hash;
}

constexpr auto lifetime = std::chrono::seconds(std::chrono::days(30));
// The store is told the time instead of reading a clock, so a case can move a month ahead without
// sleeping.
TicketClock at(std::int64_t seconds) { return {std::chrono::sys_seconds(std::chrono::seconds(seconds)), lifetime}; }
constexpr std::int64_t start = 1'800'000'000;

class AccountStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    // SQLite needs no cleaning, because the framework builds a new fixture, and with it a new
    // folder_, for each test.
    void SetUp() override {
        if (GetParam() == Backend::postgres) {
            empty_postgres_database();
        }
    }

    // One node's view of the database of this case.
    std::unique_ptr<AccountStore> open_node() {
        // Every call opens another store on the same database, so two calls in one test stand for
        // two nodes.
        if (GetParam() == Backend::postgres) {
            auto store = PostgresStore::open(PostgresCluster::uri, {});
            EXPECT_TRUE(store) << store.error();
            // Null after a failed open. Callers must assert the pointer before using it.
            return store ? std::move(*store) : nullptr;
        }
        SqliteSettings settings;
        // The first node of a case has to create the file. A second one finds it under the same
        // path.
        settings.missing = sqlite::Database::Missing::create;
        auto store = SqliteStore::open(folder_.path() / "accounts.sqlite3", settings);
        EXPECT_TRUE(store) << store.error();
        return store ? std::move(*store) : nullptr;
    }

    // A registered account's id.
    std::int64_t registered(AccountStore& store, const std::string& nick, std::uint8_t seed) {
        const auto created = store.create(nick, keys_of(nick), credentials(seed), at(start));
        // The outer value says whether the store worked, the inner one whether the nick was free.
        // Both must hold, and the outer has to be tested first.
        EXPECT_TRUE(created && *created) << nick;
        const auto found = store.find(nick_key(nick));
        EXPECT_TRUE(found && *found) << nick;
        // Zero stands in for an id after a failure that has been recorded above.
        return found && *found ? (*found)->id : 0;
    }

private:
    talus::testing::TempFolder folder_;
};

TEST_P(AccountStoreTest, NicksAreUniqueInAnyLetterCaseAndLookAlike) {
    auto store = open_node();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->create("Иван", keys_of("Иван"), credentials(1), at(start)).value());
    const auto found = store->find(nick_key("иВАН")).value();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->nick, "Иван");
    EXPECT_EQ(found->password_hash, credentials(1).password_hash);
    EXPECT_EQ(found->code_salt, credentials(1).code_salt);
    EXPECT_FALSE(store->find(nick_key("Пётр")).value());
    ASSERT_TRUE(store->create("Admin_1", keys_of("Admin_1"), credentials(2), at(start)).value());

    struct Case {
        const char* nick;
        bool taken;
    };
    // Counts up from 3, so no row reuses the credentials of the two accounts above or of another
    // row.
    std::uint8_t seed = 3;
    // "ADMIN_1" clashes through the letter-case key. The spelling with a Cyrillic А has a
    // different key and is caught only by its skeleton. The last two rows are free and show that
    // the check does not refuse too much.
    for (const Case& row : {Case{"иВАН", true}, Case{"ИВАН", true}, Case{"Аdmin_1", true} /* Cyrillic А */,
                            Case{"ADMIN_1", true}, Case{"Пётр", false}, Case{"Admin_2", false}}) {
        SCOPED_TRACE(row.nick);
        const auto taken = store->nick_taken(keys_of(row.nick));
        ASSERT_TRUE(taken) << taken.error().detail;
        EXPECT_EQ(*taken, row.taken);
        const auto created = store->create(row.nick, keys_of(row.nick), credentials(seed++), at(start));
        ASSERT_TRUE(created) << created.error().detail;
        // The question asked beforehand and the creation itself must agree for every row.
        EXPECT_EQ(*created, !row.taken);
    }
}

// Two nodes, 50 registrations of one nick in different letter cases at once:
// the database's unique key lets exactly one through.
TEST_P(AccountStoreTest, ParallelRegistrationsOnTwoNodesMakeOneAccount) {
    std::array<std::unique_ptr<AccountStore>, 2> nodes = {open_node(), open_node()};
    ASSERT_TRUE(nodes[0] && nodes[1]);
    const std::array<std::string, 5> spellings = {"Ольга", "ольга", "ОЛЬГА", "оЛьГа", "ОЛЬга"};
    std::atomic<int> made = 0;
    std::atomic<int> refused = 0;
    constexpr int racers = 50;
    std::vector<std::thread> threads;
    threads.reserve(racers);
    for (int index = 0; index < racers; ++index) {
        threads.emplace_back([&, index] {
            // Five spellings and two nodes have no common factor, so 50 threads cover all ten
            // pairings, five times each.
            const std::string& nick = spellings[index % spellings.size()];
            const auto created = nodes[index % 2]->create(nick, keys_of(nick), credentials(10), at(start));
            // Inside a thread this leaves only the lambda. The thread then adds to neither
            // counter, and the totals below no longer add up.
            ASSERT_TRUE(created) << created.error().detail;
            // The conditional yields one of the two atomics itself, so the increment lands in the
            // chosen counter.
            ++(*created ? made : refused);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(refused, 49);
}

TEST_P(AccountStoreTest, TicketsExpireRenewAndAreCapped) {
    auto store = open_node();
    ASSERT_TRUE(store);
    const std::int64_t id = registered(*store, "Мария", 20);
    // Registration stores a ticket along with the account. This is its hash, derived from the same
    // seed.
    const TicketHash first = credentials(20).ticket_hash;

    // Renewed on a check once a thirtieth of its life has passed.
    EXPECT_EQ(store->check_ticket(first, at(start + 10)).value(), "Мария");
    // Ten seconds before the first end of life. A thirtieth of 30 days is one day, so the check at
    // start + 10 came too early to renew, and this one moves the end to later + lifetime.
    const std::int64_t later = start + lifetime.count() - 10;
    EXPECT_EQ(store->check_ticket(first, at(later)).value(), "Мария");
    // Works only because of the renewal just before. It renews once more, so the ticket now ends
    // at later + 2 * lifetime - 1, one second before `expired`.
    EXPECT_EQ(store->check_ticket(first, at(later + lifetime.count() - 1)).value(), "Мария");
    // Past its life: answered as unknown, and gone.
    const std::int64_t expired = later + 2 * lifetime.count();
    EXPECT_FALSE(store->check_ticket(first, at(expired)).value());
    // Asks with an earlier time, at which the ticket would still have been good. It stays unknown,
    // so the check above deleted it and did not merely judge it too old.
    EXPECT_FALSE(store->check_ticket(first, at(later)).value());
    EXPECT_FALSE(store->check_ticket(ticket(250), at(start)).value());

    // 25 more: the newest 20 live on.
    for (std::uint8_t index = 0; index < 25; ++index) {
        // Each ticket is a second younger than the one before, which gives the cap a clear order
        // of age.
        ASSERT_TRUE(store->add_ticket(id, ticket(index), at(expired + index)));
    }
    for (std::uint8_t index = 0; index < 25; ++index) {
        // 25 less the 20 that are kept leaves five to drop, the oldest, with indexes 0 to 4. The
        // index is converted to int so that a failure prints a number and not a character.
        EXPECT_EQ(store->check_ticket(ticket(index), at(expired + 30)).value().has_value(), index >= 5) << int(index);
    }
    ASSERT_TRUE(store->remove_ticket(ticket(24)));
    EXPECT_FALSE(store->check_ticket(ticket(24), at(expired + 30)).value());
    // Removing one ticket leaves its neighbour alone.
    EXPECT_TRUE(store->check_ticket(ticket(23), at(expired + 30)).value());
}

TEST_P(AccountStoreTest, AnAccountKeepsItsLatestPlacesAndARemovedOneTakesItsTicketsAlong) {
    auto store = open_node();
    ASSERT_TRUE(store);
    const std::int64_t id = registered(*store, "Павел", 30);
    const std::int64_t other = registered(*store, "Зоя", 31);
    for (const char* place :
         {"127.0.1.0/24", "127.0.2.0/24", "127.0.1.0/24", "::/64", "127.0.3.0/24", "127.0.4.0/24"}) {
        ASSERT_TRUE(store->remember_place(id, place)) << place;
    }
    ASSERT_TRUE(store->remember_place(other, "127.0.9.0/24"));
    EXPECT_EQ(store->find(nick_key("Павел")).value()->known_places, "127.0.4.0/24 127.0.3.0/24 ::/64 127.0.1.0/24");
    EXPECT_EQ(store->find(nick_key("Зоя")).value()->known_places, "127.0.9.0/24");
    EXPECT_TRUE(store->remember_place(id + other + 100, "127.0.5.0/24")) << "an account gone meanwhile: nothing to do";

    ASSERT_TRUE(store->remove_account(nick_key("Павел"), credentials(30).password_hash).value());
    EXPECT_FALSE(store->find(nick_key("Павел")).value());
    EXPECT_FALSE(store->check_ticket(credentials(30).ticket_hash, at(start)).value());
    EXPECT_EQ(store->check_ticket(credentials(31).ticket_hash, at(start)).value(), "Зоя");
    const auto again = store->create("Павел", keys_of("Павел"), credentials(32), at(start));
    EXPECT_TRUE(again && *again) << "the nick is free again";
}

// A late registration's account is removed by its nick and the password
// hash it was made with: the nick alone could name an account made since.
TEST_P(AccountStoreTest, ARemovalTakesOnlyTheAccountWithItsNickAndPasswordHash) {
    auto store = open_node();
    ASSERT_TRUE(store);
    registered(*store, "Павел", 40);
    registered(*store, "Зоя", 41);
    struct Case {
        const char* what;
        const char* nick;
        std::uint8_t hash_of;  // the credentials whose password hash names it
        bool removed;
    };
    const Case cases[] = {
        {"the nick with another account's hash", "Павел", 41, false},
        {"another nick with this account's hash", "Зоя", 40, false},
        {"a nick without an account", "Пётр", 40, false},
        {"its nick and hash, in another letter case", "пАВЕЛ", 40, true},
        {"the same again: gone already", "Павел", 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto removed = store->remove_account(nick_key(c.nick), credentials(c.hash_of).password_hash);
        ASSERT_TRUE(removed) << removed.error().detail;
        EXPECT_EQ(*removed, c.removed);
    }
    EXPECT_FALSE(store->find(nick_key("Павел")).value());
    EXPECT_TRUE(store->find(nick_key("Зоя")).value()) << "the other account stays";
}

TEST_P(AccountStoreTest, RecoverySpendsItsCodesInItsOwnTransaction) {
    auto store = open_node();
    ASSERT_TRUE(store);
    const std::int64_t id = registered(*store, "Сергей", 30);
    const Credentials old = credentials(30);
    // First, middle and last of the set, filled with 30, 35 and 41.
    const std::array<CodeHash, 3> good = {old.code_hashes[0], old.code_hashes[5], old.code_hashes[11]};
    std::array<CodeHash, 3> one_wrong = good;
    // 0xEE is 238, outside the 30 to 41 that this account's codes use. Two right codes and a wrong
    // one must not be enough.
    one_wrong[2].fill(0xEE);

    EXPECT_TRUE(store->holds_codes(id, good).value());
    EXPECT_FALSE(store->holds_codes(id, one_wrong).value());
    // A refused recovery changes nothing.
    EXPECT_FALSE(store->recover(id, one_wrong, credentials(31), at(start)).value());
    // Also shows that holds_codes only looks: the same codes were asked about before and are still
    // unspent.
    EXPECT_TRUE(store->holds_codes(id, good).value());
    EXPECT_EQ(store->check_ticket(old.ticket_hash, at(start)).value(), "Сергей");

    // Eight recoveries with the same codes at once: one wins.
    std::atomic<int> recovered = 0;
    constexpr std::uint8_t racers = 8;
    std::vector<std::thread> threads;
    threads.reserve(racers);
    for (std::uint8_t index = 0; index < racers; ++index) {
        threads.emplace_back([&, index] {
            // The threads offer the same codes but different replacements, seeds 40 to 47, so the
            // winner can be recognised afterwards. Once one recovery has replaced the codes, the
            // others must find them gone.
            const auto result = store->recover(id, good, credentials(static_cast<std::uint8_t>(40 + index)), at(start));
            ASSERT_TRUE(result) << result.error().detail;
            recovered += *result ? 1 : 0;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(recovered, 1);
    // The old password, codes and tickets are gone; the winner's are in place.
    const auto account = store->find(nick_key("Сергей")).value();
    ASSERT_TRUE(account);
    EXPECT_NE(account->password_hash, old.password_hash);
    // A winner with a low seed may share the value 41 with the old set, but its codes start at 40
    // or above, so 30 and 35 are missing and the three together are refused.
    EXPECT_FALSE(store->holds_codes(id, good).value());
    EXPECT_FALSE(store->check_ticket(old.ticket_hash, at(start)).value());
    int winners = 0;
    for (std::uint8_t index = 0; index < 8; ++index) {
        const Credentials replacement = credentials(static_cast<std::uint8_t>(40 + index));
        // The password hash names the winner, since the code hashes of neighbouring seeds overlap.
        if (account->password_hash == replacement.password_hash) {
            ++winners;
            // Salt, codes and ticket must come from the same seed as the password. A mixture would
            // mean that two recoveries had interleaved.
            EXPECT_EQ(account->code_salt, replacement.code_salt);
            EXPECT_TRUE(store
                            ->holds_codes(id, {replacement.code_hashes[1], replacement.code_hashes[2],
                                               replacement.code_hashes[3]})
                            .value());
            EXPECT_EQ(store->check_ticket(replacement.ticket_hash, at(start)).value(), "Сергей");
        }
    }
    EXPECT_EQ(winners, 1);
}

// Runs every case above once for each backend. The lambda turns the parameter into the last part
// of the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, AccountStoreTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return info.param == Backend::sqlite ? "Sqlite" : "Postgres"; });

// What only PostgreSQL has: a schema shared by several programs, and a
// server that can go away and come back while the store is open.
class PostgresStoreTest : public ::testing::Test {
protected:
    void SetUp() override { empty_postgres_database(); }
};

TEST_F(PostgresStoreTest, RefusesASchemaNewerThanItKnows) {
    ASSERT_TRUE(PostgresStore::open(PostgresCluster::uri, {}));
    // Opening again finds the schema current and changes nothing.
    ASSERT_TRUE(PostgresStore::open(PostgresCluster::uri, {}));
    auto connection = postgres::Connection::open(PostgresCluster::uri, 5s);
    ASSERT_TRUE(connection);
    // Written past the store, on a separate connection, to play the part of a later program that
    // has changed the schema.
    ASSERT_TRUE(connection->execute("UPDATE talus_schema SET version = 99"));
    const auto refused = PostgresStore::open(PostgresCluster::uri, {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("newer talus-server (schema 99"), std::string::npos) << refused.error();
}

// A database of an older schema (here the first, without the attempts and
// the known places) is brought up to date at start and keeps its accounts.
TEST_F(PostgresStoreTest, BringsAnOlderSchemaUpToDate) {
    {
        auto first = PostgresStore::open(PostgresCluster::uri, {});
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE((*first)->create("Вера", keys_of("Вера"), credentials(80), at(start)).value());
    }
    auto connection = postgres::Connection::open(PostgresCluster::uri, 5s);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("DROP TABLE attempts"));
    ASSERT_TRUE(connection->execute("ALTER TABLE accounts DROP COLUMN known_places"));
    ASSERT_TRUE(connection->execute("UPDATE talus_schema SET version = 1"));

    auto upgraded = PostgresStore::open(PostgresCluster::uri, {});
    ASSERT_TRUE(upgraded) << upgraded.error();
    const auto version = connection->execute("SELECT version FROM talus_schema");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->number(0, 0), PostgresStore::schema_version);
    const auto found = (*upgraded)->find(nick_key("вера")).value();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->known_places, "");
    ASSERT_TRUE((*upgraded)->remember_place(found->id, "127.0.2.0/24"));
    EXPECT_EQ((*upgraded)->find(nick_key("вера")).value()->known_places, "127.0.2.0/24");
    EXPECT_TRUE((*upgraded)->attempts({})->reserve_attempt("вера", "127.0.0.2", AttemptLedger::Clock::now()));
}

TEST_F(PostgresStoreTest, UnavailableWhileTheServerIsDownAndBackWithoutReopening) {
    auto opened = PostgresStore::open(PostgresCluster::uri, {});
    ASSERT_TRUE(opened) << opened.error();
    // This same store is used through the whole outage, so it has to find its way back to the
    // server by itself.
    PostgresStore& store = **opened;
    ASSERT_TRUE(store.create("Нина", keys_of("Нина"), credentials(60), at(start)).value());

    ASSERT_TRUE(postgres_script("stop"));
    const auto lost = store.find(nick_key("Нина"));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind, StoreError::Kind::unavailable) << lost.error().detail;
    // An outage must come back as an error. A plain false would tell the player that the nick is
    // taken.
    const auto not_made = store.create("Олег", keys_of("Олег"), credentials(61), at(start));
    ASSERT_FALSE(not_made);
    EXPECT_EQ(not_made.error().kind, StoreError::Kind::unavailable) << not_made.error().detail;

    // The ledger is made while the server is down. The outage shows only when a reservation is
    // attempted.
    const auto attempts = store.attempts({});
    const auto reserved = attempts->reserve_attempt(nick_key("Нина"), "127.0.0.2", AttemptLedger::Clock::now());
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reserved.error().kind, StoreError::Kind::unavailable) << reserved.error().detail;

    // The connection string is not read again, so the restarted server has to answer at the same
    // address, for this store and for the cases that follow.
    ASSERT_TRUE(postgres_script("start"));
    EXPECT_TRUE(attempts->reserve_attempt(nick_key("Нина"), "127.0.0.2", AttemptLedger::Clock::now()));
    const auto found = store.find(nick_key("Нина"));
    ASSERT_TRUE(found) << found.error().detail;
    EXPECT_TRUE(*found);
    // Nothing of the refused registration was written.
    EXPECT_FALSE(store.find(nick_key("Олег")).value());
    // The nick is still free, so the failed call left no half-made account that would block it.
    EXPECT_TRUE(store.create("Олег", keys_of("Олег"), credentials(61), at(start)).value());
}

// talusctl accounts copy: what players had on one server is theirs on all.
TEST_F(PostgresStoreTest, CopiesAnSqliteDatabaseWholeIntoAnEmptyOne) {
    talus::testing::TempFolder folder;
    const auto sqlite_file = folder.path() / "accounts.sqlite3";
    SqliteSettings settings;
    settings.missing = sqlite::Database::Missing::create;
    {
        // The block closes the source before talusctl opens the same file.
        auto source = SqliteStore::open(sqlite_file, settings);
        ASSERT_TRUE(source) << source.error();
        ASSERT_TRUE((*source)->create("Анна", keys_of("Анна"), credentials(70), at(start)).value());
        ASSERT_TRUE((*source)->create("Boris_2", keys_of("Boris_2"), credentials(71), at(start)).value());
        const auto boris = (*source)->find(nick_key("Boris_2")).value();
        ASSERT_TRUE(boris);
        // A second ticket for one account, so the copy has to carry more than the ticket made at
        // registration.
        ASSERT_TRUE((*source)->add_ticket(boris->id, ticket(72), at(start + 5)));
    }
    // The quotes keep the shell from splitting or interpreting the path and the connection string.
    // Error output is merged in because the refusals are checked by their text too.
    const std::string copy =
        std::string(TALUSCTL) + " accounts copy '" + sqlite_file.string() + "' '" + PostgresCluster::uri + "' 2>&1";
    EXPECT_EQ(run(copy), std::make_pair(std::string("copied 2 accounts"), 0));

    auto opened = PostgresStore::open(PostgresCluster::uri, {});
    ASSERT_TRUE(opened) << opened.error();
    PostgresStore& store = **opened;
    for (const auto& [nick, seed] : {std::pair{"Анна", 70}, std::pair{"Boris_2", 71}}) {
        SCOPED_TRACE(nick);
        const Credentials original = credentials(static_cast<std::uint8_t>(seed));
        // The account is looked up by nick in the target, and its id is taken from there, so the
        // test does not rely on ids being kept.
        const auto account = store.find(nick_key(nick)).value();
        ASSERT_TRUE(account);
        EXPECT_EQ(account->nick, nick);
        EXPECT_EQ(account->password_hash, original.password_hash);
        EXPECT_EQ(account->code_salt, original.code_salt);
        EXPECT_TRUE(
            store.holds_codes(account->id, {original.code_hashes[0], original.code_hashes[6], original.code_hashes[11]})
                .value());
        EXPECT_EQ(store.check_ticket(original.ticket_hash, at(start + 10)).value(), nick);
    }
    EXPECT_EQ(store.check_ticket(ticket(72), at(start + 10)).value(), "Boris_2");
    // The keys came along: a look-alike is still taken.
    EXPECT_TRUE(store.nick_taken(keys_of("Bоris_2")).value());  // a Cyrillic о

    // Into a database that has accounts, nothing is copied.
    const auto [again, status] = run(copy);
    EXPECT_EQ(status, 1);
    EXPECT_NE(again.find("holds 2 accounts already"), std::string::npos) << again;
    const auto missing = run(std::string(TALUSCTL) + " accounts copy '" + (folder.path() / "none.sqlite3").string() +
                             "' '" + PostgresCluster::uri + "' 2>&1");
    EXPECT_EQ(missing.second, 1) << missing.first;
    // A source that does not exist must not be created as an empty database along the way.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "none.sqlite3"));
}

// The attempt budgets wherever they are kept: in one process, or in
// PostgreSQL shared by two nodes, where they must hold exactly as on one.
enum class Ledger { memory, postgres };
void PrintTo(Ledger ledger, std::ostream* out) { *out << (ledger == Ledger::memory ? "memory" : "postgres"); }

class AttemptLedgerTest : public ::testing::TestWithParam<Ledger> {
protected:
    using Verdict = AttemptLedger::Reservation::Verdict;

    // Two nodes' ledgers with the same budgets (in memory: one server, so one ledger).
    std::array<AttemptLedger*, 2> nodes(const AttemptBudgets& budgets) {
        // Both entries point to the same ledger, so a case can alternate between "nodes" without
        // knowing which kind it runs on. The fixture owns the ledgers, and the pointers last as
        // long as it does.
        if (GetParam() == Ledger::memory) {
            ledgers_.push_back(std::make_unique<MemoryAttempts>(budgets));
            return {ledgers_.back().get(), ledgers_.back().get()};
        }
        // The database is emptied here and not in a SetUp, since only this branch needs it. Call
        // nodes() once per test: the return below takes the first two ledgers, which after a
        // second call would be the old ones.
        empty_postgres_database();
        for (int node = 0; node < 2; ++node) {
            auto store = PostgresStore::open(PostgresCluster::uri, {});
            EXPECT_TRUE(store) << store.error();
            if (!store) {
                return {nullptr, nullptr};
            }
            ledgers_.push_back((*store)->attempts(budgets));
            // Moving the pointer leaves the store itself where it is, so the ledger just made from
            // it is not affected.
            stores_.push_back(std::move(*store));
        }
        return {ledgers_[0].get(), ledgers_[1].get()};
    }

    // The default time is evaluated anew at each call. A case that later takes an attempt back
    // passes its own time instead and keeps it.
    static AttemptLedger::Reservation reserve(AttemptLedger& ledger, const std::string& nick,
                                              const std::string& address,
                                              AttemptLedger::Clock::time_point now = AttemptLedger::Clock::now()) {
        const auto reserved = ledger.reserve_attempt(nick, address, now);
        EXPECT_TRUE(reserved) << reserved.error().detail;
        // Each attempt of these tables is one whose hash then failed: decided,
        // no longer in flight.
        if (reserved && reserved->verdict == Verdict::allowed) {
            ledger.attempt_failed(nick, address);
        }
        return reserved ? *reserved : AttemptLedger::Reservation{};
    }

private:
    // Declared before the ledgers so that it is destroyed after them, and no ledger outlives the
    // store it came from.
    std::vector<std::unique_ptr<PostgresStore>> stores_;
    std::vector<std::unique_ptr<AttemptLedger>> ledgers_;
};

TEST_P(AttemptLedgerTest, ParallelFailuresOnOneNickReserveAtMostTheLimit) {
    const auto ledgers = nodes({});
    ASSERT_TRUE(ledgers[0] && ledgers[1]);
    std::atomic<int> allowed = 0;
    std::atomic<int> refused = 0;
    constexpr int racers = 50;
    std::vector<std::thread> threads;
    threads.reserve(racers);
    for (int index = 0; index < racers; ++index) {
        threads.emplace_back([&, index] {
            // Alternates between the two nodes. If each node counted for itself, ten would get
            // through instead of five.
            const auto reservation = reserve(*ledgers[index % 2], "ольга", "127.0.0.2");
            ++(reservation.verdict == Verdict::allowed ? allowed : refused);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(allowed, 5);
    EXPECT_EQ(refused, 45);
    // Another address is not held back by them.
    EXPECT_EQ(reserve(*ledgers[1], "ольга", "127.0.0.3").verdict, Verdict::allowed);
}

TEST_P(AttemptLedgerTest, ASprayFromOneAddressStopsAtItsBound) {
    const auto ledgers = nodes({});
    ASSERT_TRUE(ledgers[0] && ledgers[1]);
    int allowed = 0;
    for (int nick = 0; nick < 40; ++nick) {
        // A new nick each time keeps the limit per nick out of play, so only the one for the
        // address can stop the run. Of 40 tries the first 30 pass and the last ten are refused.
        const auto reservation = reserve(*ledgers[nick % 2], "nick" + std::to_string(nick), "127.0.0.4");
        if (reservation.verdict == Verdict::allowed) {
            ++allowed;
        } else {
            EXPECT_EQ(reservation.verdict, Verdict::refused_for_address) << nick;
        }
    }
    EXPECT_EQ(allowed, 30);
    // The nick itself is not blocked: from another address it goes through.
    EXPECT_EQ(reserve(*ledgers[0], "nick0", "127.0.0.5").verdict, Verdict::allowed);
}

TEST_P(AttemptLedgerTest, PastTheNicksBoundAnAttemptWaitsLongerEachTime) {
    AttemptBudgets budgets;
    budgets.nick.limit = 3;
    const auto ledgers = nodes(budgets);
    ASSERT_TRUE(ledgers[0] && ledgers[1]);
    // The first three attempts are within the limit. After that the delay starts at 250 and
    // doubles, so the fifth waits 500 and the seventh 2000.
    const std::array<std::int64_t, 7> delays = {0, 0, 0, 250, 500, 1000, 2000};
    for (std::size_t attempt = 0; attempt < delays.size(); ++attempt) {
        // Seven attempts from one address would run into the limit of five for a nick and address
        // together, and be refused instead of delayed.
        const auto reservation =
            reserve(*ledgers[attempt % 2], "мария", "127.0.1." + std::to_string(attempt));  // a new address each time
        EXPECT_EQ(reservation.verdict, Verdict::allowed) << attempt;
        EXPECT_EQ(reservation.delay.count(), delays[attempt]) << attempt;
    }
}

TEST_P(AttemptLedgerTest, AttemptsNotMadeAreTakenBackAndASuccessForgetsTheFailures) {
    const auto ledgers = nodes({});
    ASSERT_TRUE(ledgers[0] && ledgers[1]);
    std::vector<AttemptLedger::Clock::time_point> times;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The times are kept because an attempt is taken back by nick, address and the time it was
        // reserved with.
        times.push_back(AttemptLedger::Clock::now());
        ASSERT_EQ(reserve(*ledgers[attempt % 2], "пётр", "127.0.0.6", times.back()).verdict, Verdict::allowed);
    }
    EXPECT_EQ(reserve(*ledgers[0], "пётр", "127.0.0.6").verdict, Verdict::refused_for_nick);
    // Two were never hashed (the service was busy): two more may come.
    ledgers[0]->attempt_not_made("пётр", "127.0.0.6", times[0]);
    // Each is returned on the node that took it: attempt 0 ran on ledger 0 and attempt 1 on ledger
    // 1. Five less two leaves three, so two more fit and the third is refused.
    ledgers[1]->attempt_not_made("пётр", "127.0.0.6", times[1]);
    const auto last = AttemptLedger::Clock::now();
    EXPECT_EQ(reserve(*ledgers[0], "пётр", "127.0.0.6", last).verdict, Verdict::allowed);
    EXPECT_EQ(reserve(*ledgers[1], "пётр", "127.0.0.6").verdict, Verdict::allowed);
    EXPECT_EQ(reserve(*ledgers[0], "пётр", "127.0.0.6").verdict, Verdict::refused_for_nick);
    // The owner signs in: the failures of the nick from there are forgotten.
    ledgers[0]->attempt_succeeded("пётр", "127.0.0.6", last);
    // Five fit again, so the success cleared the whole count. Had it removed only its own
    // reservation, the second of these would be refused.
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(reserve(*ledgers[attempt % 2], "пётр", "127.0.0.6").verdict, Verdict::allowed) << attempt;
    }
}

TEST_P(AttemptLedgerTest, RegistrationsPerAddressAndTheirWindow) {
    AttemptBudgets budgets;
    // Three registrations in one second: a window short enough for the test to wait out.
    budgets.registrations = {3, std::chrono::seconds(1)};
    const auto ledgers = nodes(budgets);
    ASSERT_TRUE(ledgers[0] && ledgers[1]);
    // One base time plus 0, 1 and 2 milliseconds gives each reservation a time of its own, by
    // which the last can be named when it is given back.
    const auto now = AttemptLedger::Clock::now();
    for (int index = 0; index < 3; ++index) {
        EXPECT_TRUE(
            ledgers[index % 2]->reserve_registration("127.0.0.7", now + std::chrono::milliseconds(index)).value());
    }
    EXPECT_FALSE(ledgers[1]->reserve_registration("127.0.0.7", AttemptLedger::Clock::now()).value());
    EXPECT_TRUE(ledgers[0]->reserve_registration("127.0.0.8", AttemptLedger::Clock::now()).value());
    // One that made no account gives its place back (on the node that took it).
    ledgers[0]->registration_not_made("127.0.0.7", now + std::chrono::milliseconds(2));
    // The place given back was the one at 2 milliseconds, taken on ledger 0. It makes room for
    // exactly one more, on either node, and the next is refused.
    EXPECT_TRUE(ledgers[1]->reserve_registration("127.0.0.7", AttemptLedger::Clock::now()).value());
    EXPECT_FALSE(ledgers[0]->reserve_registration("127.0.0.7", AttemptLedger::Clock::now()).value());
    // Once the window has passed, the address may register again.
    std::this_thread::sleep_for(1100ms);
    // The pause is longer than the window, so even the latest reservation has dropped out of it by
    // now.
    EXPECT_TRUE(ledgers[0]->reserve_registration("127.0.0.7", AttemptLedger::Clock::now()).value());
}

INSTANTIATE_TEST_SUITE_P(Ledgers, AttemptLedgerTest, ::testing::Values(Ledger::memory, Ledger::postgres),
                         [](const auto& info) { return info.param == Ledger::memory ? "Memory" : "Postgres"; });

}  // namespace

// The program has its own main because the cluster must be registered before the tests run. The
// framework takes over the object and deletes it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PostgresCluster);
    // Starts the cluster before the first test and stops it after the last, including when a
    // filter selects only SQLite cases.
    return RUN_ALL_TESTS();
}
