#pragma once

#include <string_view>

namespace talus::platform {

// Makes the C library's standard input, output and error carry bytes as they
// are. Windows opens them in text mode, which writes "\n" as "\r\n" and reads
// "\r\n" and Ctrl+Z specially; a line protocol on them needs the bytes. POSIX
// streams are bytes already.
void use_binary_standard_streams();

enum class StandardStream { output, error };

// Writes UTF-8 text on standard output or error through the C library's
// stream; pipes and files get exactly these bytes. A Windows console would
// read bytes in its own code page (866 or 437, not UTF-8), so there the text
// goes as UTF-16 with WriteConsoleW, after what the stream already holds.
// Pass whole characters: a sequence cut between two calls shows as U+FFFD on
// a console. False when not all of it was written.
[[nodiscard]] bool write_standard_text(StandardStream stream, std::string_view text);

}  // namespace talus::platform
