#include "temp_folder.hpp"

#include <array>

#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/random.hpp"

namespace talus::testing {

TempFolder::TempFolder() {
    std::array<std::uint8_t, 8> name{};
    crypto::random_bytes(name);
    path_ = std::filesystem::temp_directory_path() / ("talus-test-" + crypto::hex_encode(name));
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace talus::testing
