#include "accounts/account_book.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "accounts/rules/input_rules.hpp"
#include "accounts/rules/known_places.hpp"
#include "common/coroutines.hpp"
#include "platform/bytes.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/random.hpp"
#include "server/src/crypto/secret.hpp"
#include "server/src/crypto/sha256.hpp"

namespace talus::server {
namespace {

using account::Error;
using account::Ok;

constexpr std::size_t ticket_size = 32;  // random bytes, written as 64 hex characters

TicketHash ticket_hash(std::string_view ticket) { return crypto::sha256(bytes_of(ticket)); }

std::string new_ticket() {
    std::array<std::uint8_t, ticket_size> bytes{};
    crypto::random_bytes(bytes);
    std::string ticket = crypto::hex_encode(bytes);
    crypto::wipe(bytes);
    return ticket;
}

// One random code of the form XXXX-XXXX, written into `code` where it stays:
// a code is short enough to live inside the string object, where a move
// would leave a copy behind. 256 is not a multiple of 30, so bytes from 240
// (8 × 30) up are drawn again to keep the characters uniform.
void write_new_code(std::string& code) {
    while (code.size() < 9) {
        if (code.size() == 4) {
            code += '-';
            continue;
        }
        std::array<std::uint8_t, 1> byte{};
        crypto::random_bytes(byte);
        if (byte[0] < 240) {
            code += code_alphabet[byte[0] % code_alphabet.size()];
        }
    }
}

// A fresh password hash, code salt, twelve codes and a ticket. The texts of
// the codes and the ticket go to the player; only their hashes are stored.
struct NewCredentials {
    Credentials stored;
    std::vector<std::string> codes;
    std::string ticket;
};
std::expected<NewCredentials, std::string> new_credentials(std::string_view password, const PasswordCost& cost) {
    NewCredentials fresh;
    auto password_hash = hash_password(password, cost);
    if (!password_hash) {
        return std::unexpected(password_hash.error());
    }
    fresh.stored.password_hash = std::move(*password_hash);
    crypto::random_bytes(fresh.stored.code_salt);
    fresh.codes.reserve(backup_code_count);  // no reallocation moves a code
    for (CodeHash& hash : fresh.stored.code_hashes) {
        write_new_code(fresh.codes.emplace_back());
        auto code_hash = hash_code(fresh.codes.back(), fresh.stored.code_salt);
        if (!code_hash) {
            return std::unexpected(code_hash.error());
        }
        hash = *code_hash;
    }
    fresh.ticket = new_ticket();
    fresh.stored.ticket_hash = ticket_hash(fresh.ticket);
    return fresh;
}

// A password or code text carried to a hashing worker, wiped when the last
// copy of the job goes.
using SharedSecret = std::shared_ptr<const crypto::SecretText>;
SharedSecret secret(const std::string& text) { return std::make_shared<const crypto::SecretText>(std::string(text)); }

AccountBook::Answer refused(std::string_view text, std::string log) {
    return {Error{std::string(text)}, std::move(log)};
}

AccountBook::Answer refused_busy(std::string log) { return {Error{std::string(busy_text)}, std::move(log), true}; }

AccountBook::Answer broken(std::string_view kind, const std::string& error) {
    return refused(service_failed_text, std::string(kind) + " failed: " + error);
}

// A store that cannot be used for now asks the player to come back.
AccountBook::Answer broken(std::string_view kind, const StoreError& error) {
    if (error.kind == StoreError::Kind::unavailable) {
        return refused_busy(std::string(kind) + " unavailable: " + error.detail);
    }
    return broken(kind, error.detail);
}

AccountBook::Answer busy(std::string_view kind) {
    return refused_busy(std::string(kind) + " refused: no room in time");
}

// One sign-in's or recovery's place in the attempt budgets, from its
// reservation to its outcome; what ends it goes to the database lane without
// the answer waiting for it. An attempt that was reserved and neither
// succeeded nor was given back counts as a failure once its request ends,
// whichever way it ended.
class Attempt {
public:
    Attempt(AttemptLedger& ledger, Lane& database, std::string nick, std::string address)
        : ledger_(ledger), database_(database), nick_(std::move(nick)), address_(std::move(address)) {}
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() {
        if (reserved_ && !ended_) {
            database_.chore(
                [&ledger = ledger_, nick = nick_, address = address_] { ledger.attempt_failed(nick, address); });
        }
    }

    [[nodiscard]] const std::string& nick() const { return nick_; }
    [[nodiscard]] const std::string& address() const { return address_; }
    // The budgets gave it a place at `when`, to be used after `delay`.
    void reserved(AttemptLimiter::Clock::time_point when, std::chrono::milliseconds delay) {
        reserved_ = true;
        when_ = when;
        delay_ = delay;
    }
    void succeeded() {
        database_.chore([&ledger = ledger_, nick = nick_, address = address_, when = when_] {
            ledger.attempt_succeeded(nick, address, when);
        });
        ended_ = true;
    }
    // The attempt was not made: its place goes back.
    void not_made() {
        if (reserved_ && !ended_) {
            database_.chore([&ledger = ledger_, nick = nick_, address = address_, when = when_] {
                ledger.attempt_not_made(nick, address, when);
            });
        }
        ended_ = true;
    }
    [[nodiscard]] std::chrono::milliseconds delay() const { return delay_; }
    // For the log line: how long the attempt was made to wait.
    [[nodiscard]] std::string delayed() const {
        return delay_.count() > 0 ? ", delayed " + std::to_string(delay_.count()) + " ms" : "";
    }

private:
    AttemptLedger& ledger_;
    Lane& database_;
    const std::string nick_;
    const std::string address_;
    bool reserved_ = false;
    bool ended_ = false;
    AttemptLimiter::Clock::time_point when_{};
    std::chrono::milliseconds delay_{0};
};

// The steps the lanes run. Each is made here, outside the coroutines, and
// owns copies of what it uses: a step may still run after its request was
// answered "busy".

using Verdict = AttemptLimiter::Reservation::Verdict;

// A sign-in's or recovery's place in the budgets, and then the account it names.
struct AttemptLookup {
    StoreResult<AttemptLedger::Reservation> reservation;
    AttemptLimiter::Clock::time_point when;
    StoreResult<std::optional<StoredAccount>> account;  // looked up once the attempt has its place
    [[nodiscard]] bool allowed() const { return reservation && reservation->verdict == Verdict::allowed; }
};
auto reserve_attempt_and_find(AttemptLedger& ledger, AccountStore& store, std::string nick, std::string address) {
    return [&ledger, &store, nick = std::move(nick), address = std::move(address)] {
        const auto when = AttemptLimiter::Clock::now();
        AttemptLookup lookup{ledger.reserve_attempt(nick, address, when), when, std::optional<StoredAccount>{}};
        if (lookup.allowed()) {
            lookup.account = store.find(nick);
        }
        return lookup;
    };
}
auto give_back_attempt(AttemptLedger& ledger, std::string nick, std::string address) {
    return [&ledger, nick = std::move(nick), address = std::move(address)](AttemptLookup& late) {
        if (late.allowed()) {
            ledger.attempt_not_made(nick, address, late.when);
        }
    };
}

// A registration's place in the address's budget, and then whether the nick is free.
struct RegistrationLookup {
    StoreResult<bool> reserved;
    AttemptLimiter::Clock::time_point when;
    StoreResult<bool> taken;
    [[nodiscard]] bool holds_place() const { return reserved && *reserved; }
};
auto reserve_registration_and_look(AttemptLedger& ledger, AccountStore& store, std::string address, NickKeys keys) {
    return [&ledger, &store, address = std::move(address), keys = std::move(keys)] {
        const auto when = AttemptLimiter::Clock::now();
        RegistrationLookup lookup{ledger.reserve_registration(address, when), when, false};
        if (lookup.holds_place()) {
            lookup.taken = store.nick_taken(keys);
        }
        return lookup;
    };
}
auto give_back_registration(AttemptLedger& ledger, std::string address) {
    return [&ledger, address = std::move(address)](RegistrationLookup& late) {
        if (late.holds_place()) {
            ledger.registration_not_made(address, late.when);
        }
    };
}
void give_back_registration_later(Lane& database, AttemptLedger& ledger, std::string address,
                                  AttemptLimiter::Clock::time_point when) {
    database.chore([&ledger, address = std::move(address), when] { ledger.registration_not_made(address, when); });
}

auto make_credentials(SharedSecret password, PasswordCost cost) {
    return [password = std::move(password), cost] { return new_credentials(password->view(), cost); };
}

// A nick without an account holds its hashing place as long as a hash takes.
struct Verification {
    bool matches = false;
    std::chrono::steady_clock::duration took{};  // zero: nothing was hashed
};
auto verify(SharedSecret password, std::optional<std::string> stored, std::chrono::milliseconds hold) {
    return [password = std::move(password), stored = std::move(stored), hold] {
        if (!stored) {
            std::this_thread::sleep_for(hold);
            return Verification{};
        }
        const auto started = std::chrono::steady_clock::now();
        const bool matches = verify_password(*stored, password->view());
        return Verification{matches, std::chrono::steady_clock::now() - started};
    };
}

using UsedCodes = std::expected<std::array<CodeHash, 3>, std::string>;
auto hash_codes(std::array<SharedSecret, 3> codes, CodeSalt salt) {
    return [codes = std::move(codes), salt]() -> UsedCodes {
        std::array<CodeHash, 3> hashes{};
        for (std::size_t i = 0; i < hashes.size(); ++i) {
            auto hash = hash_code(codes[i]->view(), salt);
            if (!hash) {
                return std::unexpected(hash.error());
            }
            hashes[i] = *hash;
        }
        return hashes;
    };
}

auto create_account(AccountStore& store, std::string nick, NickKeys keys, Credentials credentials, TicketClock clock) {
    return [&store, nick = std::move(nick), keys = std::move(keys), credentials = std::move(credentials), clock] {
        return store.create(nick, keys, credentials, clock);
    };
}
// An account created after its player was told "busy" is removed again.
auto remove_late_account(LateAccounts& late_accounts, Lane& database, LateAccount account) {
    return [&late_accounts, &database, account = std::move(account)](StoreResult<bool>& late) {
        if (late && *late) {
            late_accounts.remove(database, account);
        }
    };
}
// A store that failed to create an account may have written it all the
// same (a commit whose reply was lost as the database went away): whatever
// it holds of this registration is taken back as a late account's is.
auto take_back_unsure_account(LateAccounts& late_accounts, Lane& database, LateAccount account) {
    return [&late_accounts, &database, account = std::move(account)] { late_accounts.remove(database, account); };
}
// The ticket of a sign-in, and its place first among the account's known
// ones (a hint: a place not remembered fails no sign-in).
auto add_ticket_from(AccountStore& store, std::int64_t account_id, TicketHash hash, TicketClock clock,
                     std::string place) {
    return [&store, account_id, hash, clock, place = std::move(place)] {
        auto added = store.add_ticket(account_id, hash, clock);
        if (added) {
            (void)store.remember_place(account_id, place);
        }
        return added;
    };
}
// A ticket stored after its player was told "busy" is removed again.
auto remove_late_ticket(AccountStore& store, TicketHash hash) {
    return [&store, hash](StoreResult<void>& late) {
        if (late) {
            (void)store.remove_ticket(hash);
        }
    };
}
auto holds_codes(AccountStore& store, std::int64_t account_id, std::array<CodeHash, 3> codes) {
    return [&store, account_id, codes] { return store.holds_codes(account_id, codes); };
}
auto replace_credentials(AccountStore& store, std::int64_t account_id, std::array<CodeHash, 3> used,
                         Credentials credentials, TicketClock clock) {
    return [&store, account_id, used, credentials = std::move(credentials), clock] {
        return store.recover(account_id, used, credentials, clock);
    };
}
auto check_ticket(AccountStore& store, TicketHash hash, TicketClock clock) {
    return [&store, hash, clock] { return store.check_ticket(hash, clock); };
}
auto remove_ticket(AccountStore& store, TicketHash hash) {
    return [&store, hash] { return store.remove_ticket(hash); };
}

asio::awaitable<void> pause(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) {
        co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(use_tuple);
}

// The attempt's place in the budgets and then the account it names, in one
// step on the database lane; while attempts in flight fill a budget (they
// may succeed and give their place back), asked again as the settings say.
// The account,
// if any, or the answer that ends the request here.
using Admission = std::variant<std::optional<StoredAccount>, AccountBook::Answer>;
asio::awaitable<Admission> admit(AttemptLedger& ledger, AccountStore& store, const AccountSettings& settings,
                                 Attempt& attempt, std::string_view kind, Lanes& lanes) {
    const Turn turn{attempt.address()};
    const auto give_up = std::chrono::steady_clock::now() + settings.longest_admission_wait;
    for (;;) {
        auto find = reserve_attempt_and_find(ledger, store, attempt.nick(), attempt.address());
        auto give_back = give_back_attempt(ledger, attempt.nick(), attempt.address());
        auto lookup = co_await lanes.database.run(turn, std::move(find), std::move(give_back));
        if (!lookup) {
            co_return busy(kind);
        }
        if (!lookup->reservation) {
            co_return broken(kind, lookup->reservation.error());
        }
        switch (lookup->reservation->verdict) {
            case Verdict::wait:
                if (std::chrono::steady_clock::now() >= give_up) {
                    co_return busy(kind);
                }
                co_await pause(settings.admission_retry);
                continue;
            case Verdict::refused_for_nick:
                co_return refused(too_many_attempts_text(settings.budgets.nick_address.window),
                                  std::string(kind) + " refused: too many failures for the nick");
            case Verdict::refused_for_address:
                co_return refused(too_many_attempts_text(settings.budgets.address.window),
                                  std::string(kind) + " refused: too many failures from the address");
            case Verdict::allowed:
                break;
        }
        attempt.reserved(lookup->when, lookup->reservation->delay);
        if (!lookup->account) {
            attempt.not_made();
            co_return broken(kind, lookup->account.error());
        }
        co_return std::move(*lookup->account);
    }
}

// An attempt with its place in the budgets, and the account its nick names.
struct Admitted {
    Attempt& attempt;
    std::optional<StoredAccount> account;
};
using NickAdmission = std::variant<Admitted, AccountBook::Answer>;

// Sign-in and recovery open alike: a nick that could not exist is told
// `failed_text` at once, without a hash or a place in the budgets; any other
// has its attempt made in `attempt` (the caller's, for its whole request)
// and waits for its place.
asio::awaitable<NickAdmission> admit_nick(AttemptLedger& ledger, AccountStore& store, const AccountSettings& settings,
                                          std::optional<Attempt>& attempt, std::string_view nick,
                                          const std::string& address, std::string_view failed_text,
                                          std::string_view kind, Lanes& lanes) {
    if (nick_fault(nick)) {
        co_return refused(failed_text, std::string(kind) + " refused: nick rule");
    }
    Attempt& made = attempt.emplace(ledger, lanes.database, nick_key(nick), address);
    auto admission = co_await admit(ledger, store, settings, made, kind, lanes);
    if (auto* answer = std::get_if<AccountBook::Answer>(&admission)) {
        co_return std::move(*answer);
    }
    co_return Admitted{made, std::move(std::get<std::optional<StoredAccount>>(admission))};
}

}  // namespace

std::expected<std::unique_ptr<AccountBook>, std::string> AccountBook::open(std::unique_ptr<AccountStore> store,
                                                                           const AccountSettings& settings,
                                                                           std::unique_ptr<AttemptLedger> attempts) {
    // One hash at start: it proves the cost setting works and gives the
    // first estimate of how long a verification takes.
    std::array<std::uint8_t, 16> filler{};
    crypto::random_bytes(filler);
    const auto started = std::chrono::steady_clock::now();
    auto sample = hash_password(crypto::hex_encode(filler), settings.cost);
    if (!sample) {
        return std::unexpected(sample.error());
    }
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    if (!attempts) {
        attempts = std::make_unique<MemoryAttempts>(settings.budgets);
    }
    return std::unique_ptr<AccountBook>(new AccountBook(std::move(store), settings, took, std::move(attempts)));
}

AccountBook::AccountBook(std::unique_ptr<AccountStore> store, const AccountSettings& settings,
                         std::chrono::microseconds hash_time, std::unique_ptr<AttemptLedger> attempts)
    : store_(std::move(store)),
      settings_(settings),
      hash_microseconds_(hash_time.count()),
      limiter_(std::move(attempts)),
      late_accounts_(*store_, settings.late_removal) {}

std::chrono::milliseconds AccountBook::hash_time() const {
    return std::chrono::milliseconds((hash_microseconds_.load(std::memory_order_relaxed) + 500) / 1000);
}

void AccountBook::measured_hash(std::chrono::steady_clock::duration took) {
    // An eighth of each new measurement: the estimate follows the machine's
    // load without jumping with one slow hash.
    const auto sample = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    std::int64_t estimate = hash_microseconds_.load(std::memory_order_relaxed);
    while (!hash_microseconds_.compare_exchange_weak(estimate, estimate + (sample - estimate) / 8,
                                                     std::memory_order_relaxed)) {
    }
}

TicketClock AccountBook::ticket_clock() const {
    return {std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), settings_.ticket_lifetime};
}

asio::awaitable<AccountBook::Answer> AccountBook::answer(const account::Request& request, const Requester& client,
                                                         Lanes& lanes) {
    struct Dispatch {
        AccountBook& book;
        const Requester& client;
        Lanes& lanes;
        asio::awaitable<Answer> operator()(const account::Register& r) const {
            return book.register_account(r, client, lanes);
        }
        asio::awaitable<Answer> operator()(const account::Login& r) const { return book.login(r, client, lanes); }
        asio::awaitable<Answer> operator()(const account::Recover& r) const { return book.recover(r, client, lanes); }
        asio::awaitable<Answer> operator()(const account::Check& r) const { return book.check(r, client, lanes); }
        asio::awaitable<Answer> operator()(const account::Logout& r) const { return book.logout(r, client, lanes); }
    };
    co_return co_await std::visit(Dispatch{*this, client, lanes}, request);
}

asio::awaitable<AccountBook::Answer> AccountBook::register_account(const account::Register& request,
                                                                   const Requester& client, Lanes& lanes) {
    if (const auto fault = nick_fault(request.nick)) {
        co_return refused(*fault, "register refused: nick rule");
    }
    if (const auto fault = password_fault(request.password, request.nick)) {
        co_return refused(*fault, "register refused: password rule");
    }
    const Turn turn{client.address};
    const NickKeys keys{nick_key(request.nick), nick_skeleton(request.nick)};

    // The address's registration budget, then whether the nick is free.
    auto look = reserve_registration_and_look(*limiter_, *store_, client.address, keys);
    auto give_back = give_back_registration(*limiter_, client.address);
    auto lookup = co_await lanes.database.run(turn, std::move(look), std::move(give_back));
    if (!lookup) {
        co_return busy("register");
    }
    if (!lookup->reserved) {
        co_return broken("register", lookup->reserved.error());
    }
    if (!*lookup->reserved) {
        co_return refused(too_many_registrations_text(settings_.budgets.registrations.window),
                          "register refused: too many from the address");
    }
    // From here on a registration that makes no account gives its place back.
    if (!lookup->taken || *lookup->taken) {
        give_back_registration_later(lanes.database, *limiter_, client.address, lookup->when);
        co_return lookup->taken ? refused(nick_taken_text, "register refused: nick taken")
                                : broken("register", lookup->taken.error());
    }

    // The password's hash, the codes and the first ticket.
    auto credentials = make_credentials(secret(request.password), settings_.cost);
    auto fresh = co_await lanes.hash.run(turn, std::move(credentials));
    if (!fresh || !*fresh) {
        give_back_registration_later(lanes.database, *limiter_, client.address, lookup->when);
        co_return fresh ? broken("register", fresh->error()) : busy("register");
    }

    // The unique keys decide a race between two registrations of look-alike nicks.
    auto create = create_account(*store_, request.nick, keys, (*fresh)->stored, ticket_clock());
    auto remove_late =
        remove_late_account(late_accounts_, lanes.database, LateAccount{keys.folded, (*fresh)->stored.password_hash});
    auto take_back = take_back_unsure_account(late_accounts_, lanes.database,
                                              LateAccount{keys.folded, (*fresh)->stored.password_hash});
    auto created = co_await lanes.database.run(turn, std::move(create), std::move(remove_late));
    if (!created || !*created || !**created) {
        give_back_registration_later(lanes.database, *limiter_, client.address, lookup->when);
        if (!created) {
            co_return busy("register");
        }
        if (!*created) {
            lanes.database.chore(std::move(take_back));
        }
        co_return *created ? refused(nick_taken_text, "register refused: nick taken")
                           : broken("register", created->error());
    }
    co_return Answer{Ok{request.nick, std::move((*fresh)->ticket), std::move((*fresh)->codes)}, "register ok"};
}

asio::awaitable<AccountBook::Answer> AccountBook::login(const account::Login& request, const Requester& client,
                                                        Lanes& lanes) {
    // A nick that could not exist gets the unknown nick's answer without a hash.
    const Turn turn{client.address};
    std::optional<Attempt> opened;
    auto admission = co_await admit_nick(*limiter_, *store_, settings_, opened, request.nick, client.address,
                                         sign_in_failed_text, "login", lanes);
    if (auto* answer = std::get_if<Answer>(&admission)) {
        co_return std::move(*answer);
    }
    const auto& [attempt, account] = std::get<Admitted>(admission);

    // A sign-in from one of the account's known places goes ahead of the
    // rest and without the per-nick delay. Any other, whether its nick has
    // an account or not, waits that delay holding no place, then has its
    // hashing place or "busy" alike.
    const std::string place = place_of(client.address);
    const Turn hashing_turn{client.address, account && holds_place(account->known_places, place)};
    if (!hashing_turn.known_place) {
        co_await pause(attempt.delay());
    }
    auto check_password =
        verify(secret(request.password), account ? std::optional<std::string>(account->password_hash) : std::nullopt,
               hash_time());
    auto verified = co_await lanes.hash.run(hashing_turn, std::move(check_password));
    if (!verified) {
        attempt.not_made();
        co_return busy("login");
    }
    if (verified->took.count() > 0) {
        measured_hash(verified->took);
    }
    if (!verified->matches || !account) {  // nothing matches without an account
        co_return refused(sign_in_failed_text, "login refused: no match" + attempt.delayed());
    }

    std::string ticket = new_ticket();
    auto add = add_ticket_from(*store_, account->id, ticket_hash(ticket), ticket_clock(), place);
    auto remove_late = remove_late_ticket(*store_, ticket_hash(ticket));
    auto added = co_await lanes.database.run(turn, std::move(add), std::move(remove_late));
    if (!added || !*added) {
        attempt.not_made();
        co_return added ? broken("login", added->error()) : busy("login");
    }
    attempt.succeeded();
    co_return Answer{Ok{account->nick, std::move(ticket), {}}, "login ok" + attempt.delayed()};
}

asio::awaitable<AccountBook::Answer> AccountBook::recover(const account::Recover& request, const Requester& client,
                                                          Lanes& lanes) {
    if (const auto fault = codes_fault(request.codes)) {
        co_return refused(*fault, "recover refused: code rule");
    }
    if (const auto fault = password_fault(request.password, request.nick)) {
        co_return refused(*fault, "recover refused: password rule");
    }
    const Turn turn{client.address};
    std::optional<Attempt> opened;
    auto admission = co_await admit_nick(*limiter_, *store_, settings_, opened, request.nick, client.address,
                                         recovery_failed_text, "recover", lanes);
    if (auto* answer = std::get_if<Answer>(&admission)) {
        co_return std::move(*answer);
    }
    const auto& [attempt, account] = std::get<Admitted>(admission);
    co_await pause(attempt.delay());
    const Answer no_match = refused(recovery_failed_text, "recover refused: no match" + attempt.delayed());

    // Without an account the codes are hashed all the same, with a salt that
    // matches nothing, so that the answer takes as long.
    auto hash_given_codes = hash_codes({secret(request.codes[0]), secret(request.codes[1]), secret(request.codes[2])},
                                       account ? account->code_salt : CodeSalt{});
    auto used = co_await lanes.hash.run(turn, std::move(hash_given_codes));
    if (!used || !*used) {
        attempt.not_made();
        co_return used ? broken("recover", used->error()) : busy("recover");
    }
    if (!account) {
        co_return no_match;
    }

    // The codes first: a new password is hashed only for the owner.
    auto look_up_codes = holds_codes(*store_, account->id, **used);
    auto held = co_await lanes.database.run(turn, std::move(look_up_codes));
    if (!held || !*held) {
        attempt.not_made();
        co_return held ? broken("recover", held->error()) : busy("recover");
    }
    if (!**held) {
        co_return no_match;
    }
    auto credentials = make_credentials(secret(request.password), settings_.cost);
    auto fresh = co_await lanes.hash.run(turn, std::move(credentials));
    if (!fresh || !*fresh) {
        attempt.not_made();
        co_return fresh ? broken("recover", fresh->error()) : busy("recover");
    }
    // Spent codes and a replaced password cannot be given back: once this
    // step runs, its answer is awaited.
    auto replace = replace_credentials(*store_, account->id, **used, (*fresh)->stored, ticket_clock());
    auto replaced = co_await lanes.database.run_to_end(turn, std::move(replace));
    if (!replaced || !*replaced) {
        attempt.not_made();
        co_return replaced ? broken("recover", replaced->error()) : busy("recover");
    }
    if (!**replaced) {
        co_return no_match;
    }
    attempt.succeeded();
    co_return Answer{Ok{account->nick, std::move((*fresh)->ticket), std::move((*fresh)->codes)},
                     "recover ok" + attempt.delayed()};
}

asio::awaitable<AccountBook::Answer> AccountBook::check(const account::Check& request, const Requester& client,
                                                        Lanes& lanes) {
    const Turn turn{client.address};
    auto look_up = check_ticket(*store_, ticket_hash(request.ticket), ticket_clock());
    auto nick = co_await lanes.database.run(turn, std::move(look_up));
    if (!nick) {
        co_return busy("check");
    }
    if (!*nick) {
        co_return broken("check", nick->error());
    }
    const auto& found = **nick;
    if (!found) {
        co_return refused(ticket_refused_text, "check refused");
    }
    co_return Answer{Ok{*found, request.ticket, {}}, "check ok"};
}

asio::awaitable<AccountBook::Answer> AccountBook::logout(const account::Logout& request, const Requester& client,
                                                         Lanes& lanes) {
    const Turn turn{client.address};
    auto remove = remove_ticket(*store_, ticket_hash(request.ticket));
    auto removed = co_await lanes.database.run(turn, std::move(remove));
    if (!removed) {
        co_return busy("logout");
    }
    if (!*removed) {
        co_return broken("logout", removed->error());
    }
    co_return Answer{Ok{}, "logout ok"};
}

}  // namespace talus::server
