#include "verify.hpp"

#include <vector>

#include "game_files.hpp"
#include "platform/files.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/sha256.hpp"

namespace talus {

namespace {
// Large blocks keep the system calls few next to the hashing; the size is not
// visible in the result.
constexpr std::size_t read_block_size = 1 << 20;
}  // namespace

bool verify_installed(const std::filesystem::path& game_folder, const Release& installed) {
    auto file = platform::ReadFile::open(game_folder / game_file_name);
    if (!file) {
        return false;
    }
    crypto::Sha256 hash;
    std::vector<std::uint8_t> block(read_block_size);
    for (;;) {
        const auto got = file->read_some(block);
        if (!got) {
            return false;
        }
        if (*got == 0) {
            break;
        }
        hash.update(std::span(block).first(*got));
    }
    return crypto::hex_encode(hash.finish()) == installed.sha256;
}

}  // namespace talus
