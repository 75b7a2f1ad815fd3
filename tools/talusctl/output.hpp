#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/standard_streams.hpp"

namespace talus::tools {

// Writes the text and a line feed on standard output, flushed, so that a
// reader of a pipe sees each line when it happens. A line that cannot be
// written has nobody to be reported to.
inline void print_line(std::string_view line) {
    static_cast<void>(platform::write_standard_text(platform::StandardStream::output, std::string(line) + '\n'));
    std::fflush(stdout);
}

// A failure of a command: "talusctl COMMAND: TEXT" on standard error.
inline void print_failure(std::string_view command, std::string_view text) {
    static_cast<void>(platform::write_standard_text(
        platform::StandardStream::error, "talusctl " + std::string(command) + ": " + std::string(text) + '\n'));
}

}  // namespace talus::tools
