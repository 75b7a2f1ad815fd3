#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talus::platform::win32 {

// UTF-8 for texts, UTF-16 for every system call. Unpaired surrogates (which
// Windows allows in names and variables) become U+FFFD in UTF-8.
[[nodiscard]] std::string to_utf8(std::wstring_view text);

// The same, but nothing when the text is not valid UTF-16.
[[nodiscard]] std::optional<std::string> to_utf8_strict(std::wstring_view text);

// Invalid UTF-8 sequences become U+FFFD.
[[nodiscard]] std::wstring to_wide(std::string_view text);

}  // namespace talus::platform::win32
