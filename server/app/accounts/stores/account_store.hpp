#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "accounts/rules/password_hash.hpp"
#include "server/src/crypto/sha256.hpp"

namespace talus::server {

// How many backup codes an account holds at a time.
inline constexpr std::size_t backup_code_count = 12;
// How many tickets an account keeps; a new one beyond them ends the oldest.
inline constexpr std::size_t tickets_per_account = 20;

using CodeSalt = std::array<std::uint8_t, code_salt_size>;
using TicketHash = crypto::Sha256Digest;  // a ticket is stored only as its SHA-256

struct StoredAccount {
    std::int64_t id = 0;
    std::string nick;           // as typed at registration
    std::string password_hash;  // encoded Argon2id
    CodeSalt code_salt{};
    std::string known_places;  // of its last sign-ins, as known_places.hpp keeps them
};

// The two forms a nick is kept unique in: `folded` (full case folding) is
// what sign-in finds an account by; `skeleton` (the confusable skeleton of
// the NFKC case-folded nick) keeps nicks that look alike from being two
// accounts.
struct NickKeys {
    std::string folded;
    std::string skeleton;
};

// Everything a new set of credentials brings: registration and recovery.
struct Credentials {
    std::string password_hash;
    CodeSalt code_salt{};
    std::array<CodeHash, backup_code_count> code_hashes{};
    TicketHash ticket_hash{};
};

// When tickets are issued and checked: the wall clock, since tickets outlive
// restarts, and how long a ticket lives after it was issued or last checked.
struct TicketClock {
    std::chrono::sys_seconds now;
    std::chrono::seconds lifetime;
};

// Why an operation failed: `unavailable` when the store cannot be used for
// now (its file was deleted, it is locked for longer than the busy time-out),
// so the player is asked to come back; `failed` for anything else.
struct StoreError {
    enum class Kind { unavailable, failed };
    Kind kind = Kind::failed;
    std::string detail;  // for the log; never a secret
};
template <typename T>
using StoreResult = std::expected<T, StoreError>;

// The accounts, their backup codes and tickets. Safe from several threads;
// every operation is short (the slow hashing happens before it) and each
// change that takes several steps is one transaction. Secrets reach it only
// as hashes.
class AccountStore {
public:
    virtual ~AccountStore() = default;

    [[nodiscard]] virtual StoreResult<std::optional<StoredAccount>> find(const std::string& folded_nick) = 0;

    // True when an account holds either key: a registration that need not be hashed.
    [[nodiscard]] virtual StoreResult<bool> nick_taken(const NickKeys& keys) = 0;

    // The account with its codes and first ticket. False when either key is
    // taken, decided by the store's unique keys so that two registrations
    // cannot both win.
    [[nodiscard]] virtual StoreResult<bool> create(const std::string& nick, const NickKeys& keys,
                                                   const Credentials& credentials, const TicketClock& clock) = 0;

    // A new ticket; beyond tickets_per_account the oldest ones end, and expired ones go.
    [[nodiscard]] virtual StoreResult<void> add_ticket(std::int64_t account_id, const TicketHash& ticket_hash,
                                                       const TicketClock& clock) = 0;

    // True when all three code hashes belong to the account: a recovery
    // checks its codes before it hashes a new password.
    [[nodiscard]] virtual StoreResult<bool> holds_codes(std::int64_t account_id,
                                                        const std::array<CodeHash, 3>& codes) = 0;

    // Replaces the password, every code and every ticket, but only when all
    // three code hashes belong to the account, checked in the same
    // transaction so that two recoveries cannot both spend the same codes.
    // False when they do not.
    [[nodiscard]] virtual StoreResult<bool> recover(std::int64_t account_id, const std::array<CodeHash, 3>& used_codes,
                                                    const Credentials& replacement, const TicketClock& clock) = 0;

    // The nick of the ticket's account while the ticket lives; a ticket
    // found alive lives on for another lifetime from now.
    [[nodiscard]] virtual StoreResult<std::optional<std::string>> check_ticket(const TicketHash& ticket_hash,
                                                                               const TicketClock& clock) = 0;

    [[nodiscard]] virtual StoreResult<void> remove_ticket(const TicketHash& ticket_hash) = 0;

    // Removes, with its codes and tickets, the account a registration made
    // after its player was told "busy": the one under the folded nick that
    // still holds `password_hash`, whose fresh salt no other registration
    // shares, so that an account made later under the same nick is never
    // removed. False when there is no such account (gone already).
    [[nodiscard]] virtual StoreResult<bool> remove_account(const std::string& folded_nick,
                                                           const std::string& password_hash) = 0;

    // A successful sign-in from `place` (place_of): first among the
    // account's known places, the oldest beyond the bound forgotten.
    [[nodiscard]] virtual StoreResult<void> remember_place(std::int64_t account_id, const std::string& place) = 0;
};

}  // namespace talus::server
