#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace talus::testing {

// A whole file as bytes in a string (empty when it cannot be read), and a file
// created or emptied with exactly the given bytes.
[[nodiscard]] std::string read_text_file(const std::filesystem::path& path);
void write_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace talus::testing
