#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "account_book.hpp"
#include "secret_file.hpp"
#include "server/src/account/noise_nk.hpp"
#include "server/src/crypto/x25519.hpp"
#include "server/src/wire/message.hpp"

namespace talus::server {

// The account service on the game port: a connection whose first frame is a
// SealedBlob holds the first message of a Noise NK handshake with a Request
// as payload. The answer is one SealedBlob holding the second message, with
// the Response as payload; then the connection closes. A message that does
// not authenticate, as one made with another key, is answered with a
// message that cannot authenticate either; a payload that is not a Request
// closes the connection without an answer.
//
// A request runs in two lanes. begin() (the handshake, the input rules, the
// attempt budgets, the store's lookups) blocks on the database only: the
// connection runs it on the server's pool for blocking work, never on an I/O
// thread, and it answers check, logout and every refusal itself. What needs
// Argon2id comes back as a Pending answer, which the connection hands to the
// hashing pool, or answers "busy" at once when the pool's queue is full.
// Safe from several threads.
class AccountService {
public:
    AccountService(const crypto::x25519::PrivateKey& static_key, AccountBook& book)
        : static_key_(static_key.bytes()), book_(book) {}

    struct Reply {
        std::optional<wire::SealedBlob> answer;  // nothing: close without an answer
        std::string log;                         // kind, outcome and duration; never a secret or a nick
        std::string_view answer_kind;            // "answer" or "refusal", for a failed send's log
        // What the metrics count it as: the request ("login", …, or
        // "unreadable") and its outcome ("ok", "error", "busy", "refused").
        std::string_view kind = "unreadable";
        std::string_view outcome = "refused";
    };

    // A request's hashing part with the handshake that seals its answer.
    class Pending {
    public:
        Pending(std::unique_ptr<noise::NkResponder> handshake, AccountBook::Hashing hashing,
                std::chrono::steady_clock::time_point start, std::string_view kind)
            : handshake_(std::move(handshake)), hashing_(std::move(hashing)), start_(start), kind_(kind) {}
        // Whether the attempt has its place in the budgets yet: the delay to
        // wait then, or nothing while attempts in flight fill a budget (ask
        // again shortly), or the sealed refusal.
        struct Admitted {
            std::chrono::milliseconds delay{0};
        };
        struct Wait {};
        [[nodiscard]] std::variant<Admitted, Wait, Reply> admit();
        // False when, after the delay, finish() hashes nothing and may run anywhere.
        [[nodiscard]] bool needs_worker() const { return hashing_.needs_worker; }
        // On a hashing worker.
        [[nodiscard]] Reply finish() { return seal(*handshake_, hashing_.finish(), start_, kind_); }
        // When the pool refuses the job: "busy", at once.
        [[nodiscard]] Reply shed() { return seal(*handshake_, hashing_.shed(), start_, kind_); }

    private:
        std::unique_ptr<noise::NkResponder> handshake_;
        AccountBook::Hashing hashing_;
        std::chrono::steady_clock::time_point start_;
        std::string_view kind_;
    };
    using Step = std::variant<Reply, Pending>;

    // `address_key` names the client for the per-address budgets (an IPv4
    // address as text, an IPv6 address by its /64).
    [[nodiscard]] Step begin(const wire::SealedBlob& message, const std::string& address_key);

private:
    // Takes the answer over: its ticket and codes are wiped once encrypted.
    static Reply seal(noise::NkResponder& handshake, AccountBook::Answer answer,
                      std::chrono::steady_clock::time_point start, std::string_view kind);

    noise::StaticKey static_key_;
    AccountBook& book_;
};

// The service's static private key from its file: 64 hexadecimal digits,
// then an optional line break. Refused when the file is open to group or
// others (unless `mode` allows it) or when the key is one that no secret can
// be made with (all zeros, or anything that the X25519 clamp turns into the
// all-zero key's scalar).
[[nodiscard]] std::expected<crypto::x25519::PrivateKey, std::string> read_account_key_file(
    const std::filesystem::path& path, SecretFileMode mode);

}  // namespace talus::server
