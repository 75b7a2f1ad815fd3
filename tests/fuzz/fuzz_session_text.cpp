// The session file reader and the UTF-8 helpers under it, on any bytes: a
// session that comes back has two non-empty lines without line feeds and
// without white space at their ends; the helpers keep their promises.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/utf8.hpp"
#include "src/session_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using namespace talus;

    const std::string replaced = platform::replace_invalid_utf8(bytes);
    if (!platform::is_valid_utf8(replaced) || (platform::is_valid_utf8(bytes) && replaced != bytes)) {
        std::abort();
    }
    const std::string_view trimmed = platform::trim_unicode_whitespace(replaced);
    if (!platform::is_valid_utf8(trimmed) || platform::trim_unicode_whitespace(trimmed) != trimmed) {
        std::abort();
    }

    if (const auto session = launcher::parse_session(bytes)) {
        for (const std::string& line : {session->nick, session->ticket}) {
            if (line.empty() || line.find('\n') != std::string::npos ||
                platform::trim_unicode_whitespace(line) != line) {
                std::abort();
            }
        }
    }
    return 0;
}
