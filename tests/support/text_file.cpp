/*
 * Reads and writes whole files in binary mode, so that Windows does not translate line ends and
 * tests see the exact bytes on disk.
 */
#include "text_file.hpp"

#include <fstream>
#include <sstream>

namespace talus::testing {

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_text_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace talus::testing
