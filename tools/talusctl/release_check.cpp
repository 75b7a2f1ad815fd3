// talusctl release check SERVER: runs the launcher's release check and prints
//   reached true|false
//   release <json>   (exit 0)  or  error <text>   (exit 1)
#include "src/lib/release_check.hpp"

#include <cstdio>
#include <string>

#include "commands.hpp"
#include "output.hpp"

namespace talus::tools {

int run_release_check(Arguments arguments) {
    if (arguments.size() != 1) {
        std::fputs("usage: talusctl release check SERVER\n", stderr);
        return usage_status;
    }
    const ReleaseKey key = release_key();
    const ReleaseCheck check = check_release(arguments[0], key);
    print_line(check.reached ? "reached true" : "reached false");
    if (!check.outcome) {
        print_line("error " + check.outcome.error());
        return 1;
    }
    print_line("release " + release_json(check.outcome->release).dump());
    return 0;
}

}  // namespace talus::tools
