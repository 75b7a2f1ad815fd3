#include "../system_error.hpp"

#include <cerrno>
#include <cstring>

namespace talus::platform {

std::string system_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string last_system_error_text() { return system_error_text(errno); }

}  // namespace talus::platform
