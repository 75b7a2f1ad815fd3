#include "account_book.hpp"
#include "platform/bytes.hpp"

#include "input_rules.hpp"

#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/random.hpp"
#include "server/src/crypto/secret.hpp"
#include "server/src/crypto/sha256.hpp"

namespace talus::server {
namespace {

using account::Error;
using account::Ok;

// The player's texts. A failed sign-in or recovery never says which part
// was wrong, so that it does not tell whether a nick exists.
constexpr std::string_view sign_in_failed_text = "Неверный ник или пароль";
constexpr std::string_view recovery_failed_text = "Ник или коды не подходят";
constexpr std::string_view nick_taken_text = "Этот ник уже занят";
constexpr std::string_view ticket_refused_text = "Вход устарел, войдите снова";
constexpr std::string_view too_many_attempts_text = "Слишком много неудачных попыток, подождите 10 минут";
constexpr std::string_view service_failed_text = "Сервис учётных записей сейчас не работает, попробуйте позже";

constexpr std::size_t ticket_size = 32;  // random bytes, written as 64 hex characters

TicketHash ticket_hash(std::string_view ticket) { return crypto::sha256(bytes_of(ticket)); }

std::string new_ticket() {
    std::array<std::uint8_t, ticket_size> bytes{};
    crypto::random_bytes(bytes);
    std::string ticket = crypto::hex_encode(bytes);
    crypto::wipe(bytes);
    return ticket;
}

// One random code of the form XXXX-XXXX. 256 is not a multiple of 30, so
// bytes from 240 (8 × 30) up are drawn again to keep the characters uniform.
std::string new_code() {
    std::string code;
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
    return code;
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
    for (CodeHash& hash : fresh.stored.code_hashes) {
        fresh.codes.push_back(new_code());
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

AccountBook::Answer refused(std::string_view text, std::string log) { return {Error{std::string(text)}, std::move(log)}; }

AccountBook::Answer broken(std::string_view kind, const std::string& error) {
    return refused(service_failed_text, std::string(kind) + " failed: " + error);
}

}  // namespace

std::expected<std::unique_ptr<AccountBook>, std::string> AccountBook::open(const std::filesystem::path& database,
                                                                           const PasswordCost& cost) {
    auto store = AccountStore::open(database);
    if (!store) {
        return std::unexpected("database " + database.string() + ": " + store.error());
    }
    std::array<std::uint8_t, 16> filler{};
    crypto::random_bytes(filler);
    auto dummy_hash = hash_password(crypto::hex_encode(filler), cost);
    if (!dummy_hash) {
        return std::unexpected(dummy_hash.error());
    }
    return std::unique_ptr<AccountBook>(new AccountBook(std::move(*store), cost, std::move(*dummy_hash)));
}

AccountBook::AccountBook(AccountStore store, const PasswordCost& cost, std::string dummy_hash)
    : store_(std::move(store)), cost_(cost), dummy_hash_(std::move(dummy_hash)) {}

AccountBook::Answer AccountBook::answer(const account::Request& request) {
    struct Dispatch {
        AccountBook& book;
        Answer operator()(const account::Register& r) const { return book.register_account(r); }
        Answer operator()(const account::Login& r) const { return book.login(r); }
        Answer operator()(const account::Recover& r) const { return book.recover(r); }
        Answer operator()(const account::Check& r) const { return book.check(r); }
        Answer operator()(const account::Logout& r) const { return book.logout(r); }
    };
    return std::visit(Dispatch{*this}, request);
}

AccountBook::Answer AccountBook::register_account(const account::Register& request) {
    if (const auto fault = nick_fault(request.nick)) {
        return refused(*fault, "register refused: nick rule");
    }
    if (const auto fault = password_fault(request.password, request.nick)) {
        return refused(*fault, "register refused: password rule");
    }
    auto fresh = new_credentials(request.password, cost_);
    if (!fresh) {
        return broken("register", fresh.error());
    }
    const auto created = store_.create(request.nick, nick_key(request.nick), fresh->stored);
    if (!created) {
        return broken("register", created.error());
    }
    if (!*created) {
        return refused(nick_taken_text, "register refused: nick taken");
    }
    return {Ok{request.nick, std::move(fresh->ticket), std::move(fresh->codes)}, "register ok"};
}

AccountBook::Answer AccountBook::login(const account::Login& request) {
    const std::string key = nick_key(request.nick);
    const auto now = AttemptLimiter::Clock::now();
    if (!limiter_.allows(key, now)) {
        return refused(too_many_attempts_text, "login refused: too many failures");
    }
    const auto account = store_.find(key);
    if (!account) {
        return broken("login", account.error());
    }
    const std::string& hash = *account ? (*account)->password_hash : dummy_hash_;
    if (!verify_password(hash, request.password) || !*account) {
        limiter_.record_failure(key, now);
        return refused(sign_in_failed_text, "login refused");
    }
    limiter_.forget(key);
    std::string ticket = new_ticket();
    if (auto added = store_.add_ticket((*account)->id, ticket_hash(ticket)); !added) {
        return broken("login", added.error());
    }
    return {Ok{(*account)->nick, std::move(ticket), {}}, "login ok"};
}

AccountBook::Answer AccountBook::recover(const account::Recover& request) {
    if (const auto fault = codes_fault(request.codes)) {
        return refused(*fault, "recover refused: code rule");
    }
    if (const auto fault = password_fault(request.password, request.nick)) {
        return refused(*fault, "recover refused: password rule");
    }
    const std::string key = nick_key(request.nick);
    const auto now = AttemptLimiter::Clock::now();
    if (!limiter_.allows(key, now)) {
        return refused(too_many_attempts_text, "recover refused: too many failures");
    }
    const auto account = store_.find(key);
    if (!account) {
        return broken("recover", account.error());
    }
    // Without an account the codes are hashed all the same, with a salt that
    // matches nothing, so that the answer takes as long.
    const CodeSalt salt = *account ? (*account)->code_salt : CodeSalt{};
    std::array<CodeHash, 3> used{};
    for (std::size_t i = 0; i < used.size(); ++i) {
        auto hash = hash_code(request.codes[i], salt);
        if (!hash) {
            return broken("recover", hash.error());
        }
        used[i] = *hash;
    }
    auto fresh = new_credentials(request.password, cost_);
    if (!fresh) {
        return broken("recover", fresh.error());
    }
    bool recovered = false;
    if (*account) {
        const auto replaced = store_.recover((*account)->id, used, fresh->stored);
        if (!replaced) {
            return broken("recover", replaced.error());
        }
        recovered = *replaced;
    }
    if (!recovered) {
        limiter_.record_failure(key, now);
        return refused(recovery_failed_text, "recover refused");
    }
    limiter_.forget(key);
    return {Ok{(*account)->nick, std::move(fresh->ticket), std::move(fresh->codes)}, "recover ok"};
}

AccountBook::Answer AccountBook::check(const account::Check& request) {
    const auto nick = store_.nick_of_ticket(ticket_hash(request.ticket));
    if (!nick) {
        return broken("check", nick.error());
    }
    if (!*nick) {
        return refused(ticket_refused_text, "check refused");
    }
    return {Ok{**nick, request.ticket, {}}, "check ok"};
}

AccountBook::Answer AccountBook::logout(const account::Logout& request) {
    if (auto removed = store_.remove_ticket(ticket_hash(request.ticket)); !removed) {
        return broken("logout", removed.error());
    }
    return {Ok{}, "logout ok"};
}

}  // namespace talus::server
