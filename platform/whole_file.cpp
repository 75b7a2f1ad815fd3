/*
 * Collects a file's bytes in blocks of up to 8192 until a read returns zero, and gives back either
 * the complete contents or an error text, never a part.
 */
#include "files.hpp"

// The same on every system: built on ReadFile alone.
namespace talus::platform {

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path,
                                                                      std::uint64_t max_size) {
    auto file = ReadFile::open(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[8192];
    for (;;) {
        auto got = file->read_some(block);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            return bytes;
        }
        // Tested before the append, so bytes never outgrows max_size. With a limit of 10000,
        // blocks of 8192 and 1808 pass; one byte more is refused.
        if (bytes.size() + *got > max_size) {
            return std::unexpected("file too large");
        }
        bytes.insert(bytes.end(), block, block + *got);
    }
}

}  // namespace talus::platform
