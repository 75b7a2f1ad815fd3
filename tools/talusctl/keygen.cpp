// talusctl keygen release: a fresh Ed25519 key pair for signing releases,
//   private <64 hex>   (the seed, for talusctl sign and publish --key)
//   public <64 hex>    (for the TALUS_RELEASE_KEY build setting)
// talusctl keygen account: a fresh X25519 key pair for the account service,
//   private <64 hex>   (for talus-server --account-key)
//   public <64 hex>    (for the TALUS_ACCOUNT_KEY build setting)
#include "commands.hpp"
#include "output.hpp"

#include "server/src/crypto/ed25519.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/x25519.hpp"

#include <cstdio>
#include <string>

namespace talus::tools {

namespace {

// Prints the pair and wipes the private key's text.
template <std::size_t Size, typename PublicKey>
void print_key_pair(const crypto::SecretBytes<Size>& private_key, const PublicKey& public_key) {
    std::string private_text = crypto::hex_encode(private_key.bytes());
    print_line("private " + private_text);
    print_line("public " + crypto::hex_encode(public_key));
    crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(private_text.data()), private_text.size()));
}

}  // namespace

int run_keygen_release(Arguments arguments) {
    if (!arguments.empty()) {
        std::fputs("usage: talusctl keygen release\n", stderr);
        return usage_status;
    }
    const auto seed = crypto::ed25519::generate_seed();
    print_key_pair(seed, crypto::ed25519::public_key_from_seed(seed.bytes()));
    return 0;
}

int run_keygen_account(Arguments arguments) {
    if (!arguments.empty()) {
        std::fputs("usage: talusctl keygen account\n", stderr);
        return usage_status;
    }
    const auto private_key = crypto::x25519::generate_private_key();
    print_key_pair(private_key, crypto::x25519::public_key(private_key.bytes()));
    return 0;
}

}  // namespace talus::tools
