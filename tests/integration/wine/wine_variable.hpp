#pragma once

// What scripts/test-windows.sh hands the wine tests: the prefix, wine itself
// and the Windows build's talusctl.exe, as variables of this process.

#include <cstdlib>
#include <string>

namespace talus::testing {

// The variable's value; empty when it is unset.
inline std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace talus::testing
