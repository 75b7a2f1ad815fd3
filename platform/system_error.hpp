#pragma once

#include <string>

namespace talus::platform {

// The system's own description of an error code followed by " (os error N)".
[[nodiscard]] std::string system_error_text(int code);

// The same for the calling thread's last error (errno, or GetLastError on Windows).
[[nodiscard]] std::string last_system_error_text();

}  // namespace talus::platform
