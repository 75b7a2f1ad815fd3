#pragma once

#include <cstdio>
#include <string_view>

namespace talus::tools {

// Writes the text and a line feed on standard output, flushed, so that a
// reader of a pipe sees each line when it happens.
inline void print_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A failure of a command: "talusctl COMMAND: TEXT" on standard error.
inline void print_failure(std::string_view command, std::string_view text) {
    std::fprintf(stderr, "talusctl %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
                 static_cast<int>(text.size()), text.data());
}

}  // namespace talus::tools
