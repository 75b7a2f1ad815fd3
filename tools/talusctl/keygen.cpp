// talusctl keygen release: a fresh Ed25519 key pair for signing releases,
//   private <64 hex>   (the seed, for talusctl sign and publish --key)
//   public <64 hex>    (for the TALUS_RELEASE_KEY build setting)
#include "commands.hpp"
#include "output.hpp"

#include "server/src/crypto/ed25519.hpp"
#include "server/src/crypto/hex.hpp"

#include <cstdio>
#include <string>

namespace talus::tools {

int run_keygen_release(Arguments arguments) {
    if (!arguments.empty()) {
        std::fputs("usage: talusctl keygen release\n", stderr);
        return usage_status;
    }
    const auto seed = crypto::ed25519::generate_seed();
    std::string private_text = crypto::hex_encode(seed.bytes());
    print_line("private " + private_text);
    print_line("public " + crypto::hex_encode(crypto::ed25519::public_key_from_seed(seed.bytes())));
    crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(private_text.data()), private_text.size()));
    return 0;
}

}  // namespace talus::tools
