#pragma once

#include <string>
#include <vector>

namespace talus::platform {

// The program's arguments after its own name, as UTF-8, read once at start-up.
// POSIX: argv as given. Windows: the command line as the system keeps it
// (UTF-16), because argv has been through the ANSI code page, which turns
// every character it lacks (Cyrillic on most machines) into "?" before main
// sees it.
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace talus::platform
