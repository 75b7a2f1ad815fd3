#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talus::launcher {

// The backup codes as the player keeps them: a heading with the nick, how to
// use them, then the numbered codes; CR LF line ends throughout.
[[nodiscard]] std::string codes_text(std::string_view nick, const std::vector<std::string>& codes);

// "Crumbleton резервные коды (<nick>).txt". The nick comes from the service,
// so what a file name cannot hold or what would change the path (separators,
// reserved and control characters) is replaced by "_" here; dots and spaces
// stay, as the fixed text around the nick keeps the name one plain component.
// The text inside the file keeps the nick as it is.
[[nodiscard]] std::string codes_file_name(std::string_view nick);

}  // namespace talus::launcher
