/*
 * Carries out the account requests: registering, signing in, recovering, checking a ticket and
 * signing out. begin sends each request to its handler. Check and logout are answered at once,
 * while the other three first apply the cheap rules and reserve a place in the attempt budgets,
 * then return a Hashing whose finish does the slow password work and whose shed answers when the
 * job is turned away. The jobs share the store, the ledger and the hash time estimate with the
 * book, so the book must outlive them. An answer pairs the player's text with a separate log line.
 */
#include "account_book.hpp"

#include <optional>
#include <utility>

#include "input_rules.hpp"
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

// Hashes the hex text just as it arrives in a request, without decoding it. There is no salt, so
// the same ticket gives the same hash each time, which is what lets the store look it up.
TicketHash ticket_hash(std::string_view ticket) { return crypto::sha256(bytes_of(ticket)); }

std::string new_ticket() {
    std::array<std::uint8_t, ticket_size> bytes{};
    crypto::random_bytes(bytes);
    std::string ticket = crypto::hex_encode(bytes);
    // The raw bytes are worth as much as the ticket itself, so they do not stay behind on the
    // stack.
    crypto::wipe(bytes);
    return ticket;
}

// One random code of the form XXXX-XXXX, written into `code` where it stays:
// a code is short enough to live inside the string object, where a move
// would leave a copy behind. 256 is not a multiple of 30, so bytes from 240
// (8 × 30) up are drawn again to keep the characters uniform.
void write_new_code(std::string& code) {
    // Expects an empty string. The dash goes in at length 4 without using a random byte, and the
    // loop ends at 9: eight characters and the dash.
    while (code.size() < 9) {
        if (code.size() == 4) {
            code += '-';
            continue;
        }
        std::array<std::uint8_t, 1> byte{};
        crypto::random_bytes(byte);
        // With 30 characters, byte 239 gives index 239 % 30 = 29, the last one; 240 would start a
        // ninth, incomplete round and is drawn again.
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
    // The salt has to be filled before the loop, because each code is hashed with it and the same
    // salt is stored beside the hashes.
    crypto::random_bytes(fresh.stored.code_salt);
    fresh.codes.reserve(backup_code_count);  // no reallocation moves a code
    // Each hash slot gets its own code, so codes and hashes stay in the same order. One failure
    // drops the whole set, and nothing has been stored yet.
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
// Copies the text, so the job does not depend on the request still being there when it runs;
// copies of the job share this one secret.
SharedSecret secret(const std::string& text) { return std::make_shared<const crypto::SecretText>(std::string(text)); }

AccountBook::Answer refused(std::string_view text, std::string log) {
    return {Error{std::string(text)}, std::move(log)};
}

// Also sets the answer's third field, which marks a refusal as passing; refused leaves it at its
// default.
AccountBook::Answer refused_busy(std::string log) { return {Error{std::string(busy_text)}, std::move(log), true}; }

// The player sees only the general failure text; the cause goes to the log line.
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
    return refused_busy(std::string(kind) + " refused: hashing queue full");
}

// One sign-in's or recovery's place in the attempt budgets, from its
// reservation to its outcome. An attempt that was reserved and neither
// succeeded nor was given back counts as a failure once its job is gone,
// whichever way that job ended.
class Attempt {
public:
    Attempt(AttemptLedger& limiter, std::string nick, std::string address, std::string_view kind)
        : limiter_(limiter), nick_(std::move(nick)), address_(std::move(address)), kind_(kind) {}
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    // Runs when the last closure sharing the attempt is gone. A finish that finds no match simply
    // returns, and the failure is booked here; an attempt that was refused or still waiting holds
    // no place and books nothing.
    ~Attempt() {
        if (reserved_ && !ended_) {
            limiter_.attempt_failed(nick_, address_);
        }
    }

    AccountBook::Admission admit() {
        // May be called again after admission: it then repeats the stored delay instead of taking
        // a second place in the budgets.
        if (reserved_) {
            return AccountBook::Admitted{delay_};
        }
        const auto now = AttemptLimiter::Clock::now();
        const auto reserved = limiter_.reserve_attempt(nick_, address_, now);
        if (!reserved) {
            return broken(kind_, reserved.error());
        }
        const AttemptLedger::Reservation& reservation = *reserved;
        using Verdict = AttemptLimiter::Reservation::Verdict;
        switch (reservation.verdict) {
            // Nothing is reserved while waiting, so a later call asks the ledger afresh with a new
            // time.
            case Verdict::wait:
                return AccountBook::Wait{};
            case Verdict::refused_for_nick:
                return refused(too_many_attempts_text, kind_ + " refused: too many failures for the nick");
            case Verdict::refused_for_address:
                return refused(too_many_attempts_text, kind_ + " refused: too many failures from the address");
            case Verdict::allowed:
                break;
        }
        reserved_ = true;
        // The same instant that was given to the ledger is kept, because success and giving back
        // both report it along with the nick and address.
        when_ = now;
        delay_ = reservation.delay;
        return AccountBook::Admitted{delay_};
    }
    // Only for an admitted attempt: unlike not_made it does not look at reserved_, and when_ is
    // set by admit alone.
    void succeeded() {
        limiter_.attempt_succeeded(nick_, address_, when_);
        ended_ = true;
    }
    // The attempt was not made: its place goes back.
    void not_made() {
        if (reserved_) {
            limiter_.attempt_not_made(nick_, address_, when_);
        }
        // Set even when nothing was reserved, as when a job is shed while still waiting; the
        // attempt is over either way.
        ended_ = true;
    }
    AccountBook::Answer busy_answer() {
        not_made();
        return busy(kind_);
    }
    // For the log line: how long the attempt was made to wait.
    [[nodiscard]] std::string delayed() const {
        return delay_.count() > 0 ? ", delayed " + std::to_string(delay_.count()) + " ms" : "";
    }

private:
    // Borrowed from the AccountBook, which owns the ledger; an attempt must not outlive it.
    AttemptLedger& limiter_;
    const std::string nick_;
    const std::string address_;
    const std::string kind_;
    bool reserved_ = false;
    bool ended_ = false;
    AttemptLimiter::Clock::time_point when_{};
    std::chrono::milliseconds delay_{0};
};

// Admits an attempt at once when it can be; otherwise the refusal, or the
// Hashing's admission that the connection retries.
std::optional<AccountBook::Answer> refused_now(const std::shared_ptr<Attempt>& attempt) {
    AccountBook::Admission admission = attempt->admit();
    if (auto* answer = std::get_if<AccountBook::Answer>(&admission)) {
        return std::move(*answer);
    }
    // Reached for Wait as well as for Admitted. The attempt remembers an admission, so the retry
    // through Hashing's admit gets the same delay.
    return std::nullopt;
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
    // Without a ledger from the caller, the attempts are counted in a MemoryAttempts owned by this
    // book.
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
      limiter_(std::move(attempts)) {}

std::chrono::milliseconds AccountBook::hash_time() const {
    // Adding 500 rounds to the nearest millisecond: 249,600 µs gives 250,100 / 1000 = 250 ms.
    return std::chrono::milliseconds((hash_microseconds_.load(std::memory_order_relaxed) + 500) / 1000);
}

void AccountBook::measured_hash(std::chrono::steady_clock::duration took) {
    // An eighth of each new measurement: the estimate follows the machine's
    // load without jumping with one slow hash.
    const auto sample = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    std::int64_t estimate = hash_microseconds_.load(std::memory_order_relaxed);
    // When another worker changed the value meanwhile, the exchange reloads estimate and the step
    // is worked out again, so no measurement is lost. From 200,000 µs a sample of 280,000 leads to
    // 210,000. Relaxed order is enough, as no other data depends on this number.
    while (!hash_microseconds_.compare_exchange_weak(estimate, estimate + (sample - estimate) / 8,
                                                     std::memory_order_relaxed)) {
    }
}

// Read anew at each store call. In the finish jobs that is after the hashing, so the time spent in
// the queue does not shorten a new ticket's life.
TicketClock AccountBook::ticket_clock() const {
    return {std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), settings_.ticket_lifetime};
}

AccountBook::Step AccountBook::begin(const account::Request& request, const std::string& address_key) {
    // A request type added to the variant needs its own overload here, or std::visit does not
    // compile. Check and logout take no address, since they use no attempt budget.
    struct Dispatch {
        AccountBook& book;
        const std::string& address;
        Step operator()(const account::Register& r) const { return book.register_account(r, address); }
        Step operator()(const account::Login& r) const { return book.login(r, address); }
        Step operator()(const account::Recover& r) const { return book.recover(r, address); }
        Step operator()(const account::Check& r) const { return book.check(r); }
        Step operator()(const account::Logout& r) const { return book.logout(r); }
    };
    return std::visit(Dispatch{*this, address_key}, request);
}

AccountBook::Step AccountBook::register_account(const account::Register& request, const std::string& address_key) {
    if (const auto fault = nick_fault(request.nick)) {
        return refused(*fault, "register refused: nick rule");
    }
    if (const auto fault = password_fault(request.password, request.nick)) {
        return refused(*fault, "register refused: password rule");
    }
    const auto now = AttemptLimiter::Clock::now();
    // From here on a place is taken, and no destructor gives it back as with Attempt: each later
    // exit without a new account has to call not_made.
    const auto reserved = limiter_->reserve_registration(address_key, now);
    if (!reserved) {
        return broken("register", reserved.error());
    }
    if (!*reserved) {
        return refused(too_many_registrations_text, "register refused: too many from the address");
    }
    NickKeys keys{nick_key(request.nick), nick_skeleton(request.nick)};
    // Holds its own copy of the address and the time of the reservation, since it may run long
    // after this call has returned.
    const auto not_made = [this, address_key, now] { limiter_->registration_not_made(address_key, now); };
    // An early look that spares a full password hash for a nick already taken. It settles nothing,
    // as create decides again below.
    const auto taken = store_->nick_taken(keys);
    if (!taken || *taken) {
        not_made();
        // This tests whether the store answered, not what it said: with an answer the nick is
        // taken, without one the store failed.
        return taken ? refused(nick_taken_text, "register refused: nick taken") : broken("register", taken.error());
    }
    const SharedSecret password = secret(request.password);
    Hashing hashing;
    hashing.finish = [this, nick = request.nick, keys = std::move(keys), password, not_made]() -> Answer {
        auto fresh = new_credentials(password->view(), settings_.cost);
        if (!fresh) {
            not_made();
            return broken("register", fresh.error());
        }
        // The unique keys decide a race between two registrations of look-alike nicks.
        const auto created = store_->create(nick, keys, fresh->stored, ticket_clock());
        if (!created || !*created) {
            not_made();
            return created ? refused(nick_taken_text, "register refused: nick taken")
                           : broken("register", created.error());
        }
        return {Ok{nick, std::move(fresh->ticket), std::move(fresh->codes)}, "register ok"};
    };
    hashing.shed = [not_made] {
        not_made();
        return busy("register");
    };
    return hashing;
}

AccountBook::Step AccountBook::login(const account::Login& request, const std::string& address_key) {
    // A nick that could not exist gets the unknown nick's answer without a hash.
    if (nick_fault(request.nick)) {
        return refused(sign_in_failed_text, "login refused: nick rule");
    }
    std::string key = nick_key(request.nick);
    // Shared by admit, shed and finish, so its outcome is settled only when all of them are gone.
    const auto attempt = std::make_shared<Attempt>(*limiter_, key, address_key, "login");
    if (auto refusal = refused_now(attempt)) {
        return std::move(*refusal);
    }
    auto account = store_->find(key);
    if (!account) {
        // The store's failure says nothing about the password, so it must not use up the player's
        // attempts.
        attempt->not_made();
        return broken("login", account.error());
    }
    auto& found = *account;
    Hashing hashing;
    hashing.admit = [attempt] { return attempt->admit(); };
    hashing.shed = [attempt] { return attempt->busy_answer(); };
    // An unknown nick costs no worker: the answer is held back for the estimated hash time and has
    // the same text as a wrong password, so neither gives away which nicks exist. It still counts
    // as a failed attempt.
    if (!found) {
        hashing.delay = hash_time();
        hashing.needs_worker = false;
        hashing.finish = [attempt] {
            return refused(sign_in_failed_text, "login refused: no match" + attempt->delayed());
        };
        return hashing;
    }
    const SharedSecret password = secret(request.password);
    hashing.finish = [this, attempt, account = std::move(*found), password]() -> Answer {
        const auto started = std::chrono::steady_clock::now();
        const bool matches = verify_password(account.password_hash, password->view());
        // Measured for a wrong password too, since this estimate sets the delay for unknown nicks.
        measured_hash(std::chrono::steady_clock::now() - started);
        if (!matches) {
            return refused(sign_in_failed_text, "login refused: no match" + attempt->delayed());
        }
        // Reported before the ticket is stored: the password was right, so a store error after
        // this point does not count as a failed attempt.
        attempt->succeeded();
        std::string ticket = new_ticket();
        if (auto added = store_->add_ticket(account.id, ticket_hash(ticket), ticket_clock()); !added) {
            return broken("login", added.error());
        }
        return {Ok{account.nick, std::move(ticket), {}}, "login ok" + attempt->delayed()};
    };
    return hashing;
}

AccountBook::Step AccountBook::recover(const account::Recover& request, const std::string& address_key) {
    if (const auto fault = codes_fault(request.codes)) {
        return refused(*fault, "recover refused: code rule");
    }
    if (const auto fault = password_fault(request.password, request.nick)) {
        return refused(*fault, "recover refused: password rule");
    }
    // Code and password faults name the broken rule, but a nick that cannot exist gets the same
    // text as a failed recovery.
    if (nick_fault(request.nick)) {
        return refused(recovery_failed_text, "recover refused: nick rule");
    }
    std::string key = nick_key(request.nick);
    const auto attempt = std::make_shared<Attempt>(*limiter_, key, address_key, "recover");
    if (auto refusal = refused_now(attempt)) {
        return std::move(*refusal);
    }
    auto account = store_->find(key);
    if (!account) {
        attempt->not_made();
        return broken("recover", account.error());
    }
    const SharedSecret password = secret(request.password);
    const std::array<SharedSecret, 3> codes{secret(request.codes[0]), secret(request.codes[1]),
                                            secret(request.codes[2])};
    Hashing hashing;
    hashing.admit = [attempt] { return attempt->admit(); };
    hashing.shed = [attempt] { return attempt->busy_answer(); };
    // Unlike in login, account is still an optional here and may be empty; the job runs for an
    // unknown nick as well.
    hashing.finish = [this, attempt, account = std::move(*account), password, codes]() -> Answer {
        Answer no_match = refused(recovery_failed_text, "recover refused: no match" + attempt->delayed());
        // Without an account the codes are hashed all the same, with a salt
        // that matches nothing, so that the answer takes as long.
        const CodeSalt salt = account ? account->code_salt : CodeSalt{};
        std::array<CodeHash, 3> used{};
        for (std::size_t i = 0; i < used.size(); ++i) {
            auto hash = hash_code(codes[i]->view(), salt);
            if (!hash) {
                return broken("recover", hash.error());
            }
            used[i] = *hash;
        }
        // Comes only after all three codes are hashed; returning sooner would make an unknown nick
        // answer faster.
        if (!account) {
            return no_match;
        }
        // The codes first: a new password is hashed only for the owner.
        const auto held = store_->holds_codes(account->id, used);
        if (!held || !*held) {
            return held ? no_match : broken("recover", held.error());
        }
        auto fresh = new_credentials(password->view(), settings_.cost);
        if (!fresh) {
            return broken("recover", fresh.error());
        }
        // The codes are passed again because the account may have changed while the password was
        // hashed; a false here gets the same answer as codes that never matched.
        const auto replaced = store_->recover(account->id, used, fresh->stored, ticket_clock());
        if (!replaced || !*replaced) {
            return replaced ? no_match : broken("recover", replaced.error());
        }
        attempt->succeeded();
        return {Ok{account->nick, std::move(fresh->ticket), std::move(fresh->codes)},
                "recover ok" + attempt->delayed()};
    };
    return hashing;
}

AccountBook::Answer AccountBook::check(const account::Check& request) {
    // Needs only one quick SHA-256, so it is answered here without a hashing job.
    const auto nick = store_->check_ticket(ticket_hash(request.ticket), ticket_clock());
    if (!nick) {
        return broken("check", nick.error());
    }
    const auto& found = *nick;
    // The store answered but names no nick for this ticket, which is a refusal and not a failure.
    if (!found) {
        return refused(ticket_refused_text, "check refused");
    }
    return {Ok{*found, request.ticket, {}}, "check ok"};
}

AccountBook::Answer AccountBook::logout(const account::Logout& request) {
    // Only a store error is looked at; otherwise the answer is an empty Ok, without nick or
    // ticket.
    if (auto removed = store_->remove_ticket(ticket_hash(request.ticket)); !removed) {
        return broken("logout", removed.error());
    }
    return {Ok{}, "logout ok"};
}

}  // namespace talus::server
