#pragma once

#include "account_book.hpp"

#include "server/src/account/noise_nk.hpp"
#include "server/src/crypto/x25519.hpp"
#include "server/src/wire/message.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace talus::server {

// The account service on the game port: a connection whose first frame is a
// SealedBlob holds the first message of a Noise NK handshake with a Request
// as payload. The answer is one SealedBlob holding the second message, with
// the Response as payload; then the connection closes. A message that does
// not authenticate, as one made with another key, is answered with a
// message that cannot authenticate either; a payload that is not a Request
// closes the connection without an answer.
//
// respond() blocks (password hashing, the database): the connection runs it
// on the server's pool for blocking work, never on an I/O thread. Safe from
// several threads.
class AccountService {
public:
    AccountService(const crypto::x25519::PrivateKey& static_key, AccountBook& book)
        : static_key_(static_key.bytes()), book_(book) {}

    struct Reply {
        std::optional<wire::SealedBlob> answer;  // nothing: close without an answer
        std::string log;                          // never a secret or a nick
        std::string_view answer_kind;             // "answer" or "refusal", for a failed send's log
    };
    [[nodiscard]] Reply respond(const wire::SealedBlob& message);

private:
    noise::StaticKey static_key_;
    AccountBook& book_;
};

// The service's static private key from its file: 64 hexadecimal digits,
// then an optional line break.
[[nodiscard]] std::expected<crypto::x25519::PrivateKey, std::string> read_account_key_file(const std::filesystem::path& path);

}  // namespace talus::server
