#include "../standard_streams.hpp"

#include <cstdio>

namespace talus::platform {

// POSIX streams have no text mode.
void use_binary_standard_streams() {}

// A POSIX terminal takes UTF-8 as it is.
bool write_standard_text(StandardStream stream, std::string_view text) {
    std::FILE* file = stream == StandardStream::output ? stdout : stderr;
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

}  // namespace talus::platform
