#pragma once

#include "account_book.hpp"
#include "hash_pool.hpp"
#include "message_handler.hpp"
#include "secret_file.hpp"

#include "server/src/account/noise_nk.hpp"
#include "server/src/crypto/x25519.hpp"
#include "server/src/wire/message.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talus::server {

// The account service on the game port: a connection whose first frame is a
// SealedBlob holds the first message of a Noise NK handshake with a Request
// as payload. The answer is one SealedBlob holding the second message, with
// the Response as payload; then the connection closes. A message that does
// not authenticate, as one made with another key, is answered with a
// message that cannot authenticate either; a payload that is not a Request
// closes the connection without an answer.
//
// A request runs in two lanes: `begin` (the handshake, the input rules, the
// budgets, the store's lookups) is cheap and answers check, logout and every
// refusal itself; what needs Argon2id comes back as a Pending answer for the
// hashing pool, and "busy" when the pool's queue is full.
class AccountService final : public MessageHandler<wire::SealedBlob> {
public:
    AccountService(const crypto::x25519::PrivateKey& static_key, AccountBook& book, HashPool& hashing)
        : static_key_(static_key.bytes()), book_(book), hashing_(hashing) {}

    // The answer's handshake message, or none when the connection closes
    // without one; `log` is the request's part of the connection's line:
    // its kind, outcome and duration, never a secret or a nick.
    struct Reply {
        std::optional<std::vector<std::uint8_t>> message;
        std::string log;
    };

    // A request's hashing part with the handshake that seals its answer.
    class Pending {
    public:
        Pending(std::unique_ptr<noise::NkResponder> handshake, AccountBook::Hashing hashing,
                std::chrono::steady_clock::time_point start)
            : handshake_(std::move(handshake)), hashing_(std::move(hashing)), start_(start) {}
        // How long to wait before the job goes to the pool (a nick past its own budget).
        [[nodiscard]] std::chrono::milliseconds delay() const { return hashing_.delay; }
        // On a hashing worker.
        [[nodiscard]] Reply finish() { return seal(*handshake_, hashing_.finish(), start_); }
        // When the pool refuses the job: "busy", at once.
        [[nodiscard]] Reply shed() { return seal(*handshake_, hashing_.shed(), start_); }

    private:
        std::unique_ptr<noise::NkResponder> handshake_;
        AccountBook::Hashing hashing_;
        std::chrono::steady_clock::time_point start_;
    };
    using Step = std::variant<Reply, Pending>;

    // The cheap lane. `address_key` names the client for the per-address
    // budgets (an IPv4 address as text, an IPv6 address by its /64).
    [[nodiscard]] Step begin(const wire::SealedBlob& message, const std::string& address_key);

    // Blocks the calling connection's own thread: the delay, then the wait
    // for a hashing worker.
    [[nodiscard]] Handled handle(platform::Connection& connection, const wire::SealedBlob& message) override;

private:
    static Reply seal(noise::NkResponder& handshake, const AccountBook::Answer& answer,
                      std::chrono::steady_clock::time_point start);

    noise::StaticKey static_key_;
    AccountBook& book_;
    HashPool& hashing_;
};

// The service's static private key from its file: 64 hexadecimal digits,
// then an optional line break. Refused when the file is readable by others
// (unless `mode` allows it) or when the key is one that no secret can be
// made with (all zeros, or anything that the X25519 clamp turns into the
// all-zero key's scalar).
[[nodiscard]] std::expected<crypto::x25519::PrivateKey, std::string> read_account_key_file(
    const std::filesystem::path& path, SecretFileMode mode);

}  // namespace talus::server
