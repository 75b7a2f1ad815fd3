#pragma once

// The Windows command line split into arguments; internal to platform/win32.

#include <string>
#include <vector>

namespace talus::platform::win32 {

// The words of a command line by the rules of CommandLineToArgvW (the ones
// quote_argument writes for), the program's name first, each as UTF-8. An
// unpaired surrogate, which UTF-8 cannot carry, becomes U+FFFD.
[[nodiscard]] std::vector<std::string> command_line_words(const wchar_t* command_line);

}  // namespace talus::platform::win32
