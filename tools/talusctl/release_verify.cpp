// talusctl release verify GAME_FOLDER: reads the installed release and checks
// TALUS.exe against it; prints none (nothing installed), true or false.
#include <cstdio>
#include <string>

#include "commands.hpp"
#include "output.hpp"
#include "platform/environment.hpp"
#include "src/lib/installed_release.hpp"
#include "src/lib/verify.hpp"

namespace talus::tools {

int run_release_verify(Arguments arguments) {
    if (arguments.size() != 1) {
        std::fputs("usage: talusctl release verify GAME_FOLDER\n", stderr);
        return usage_status;
    }
    const ReleaseKey key = release_key();
    const std::filesystem::path game_folder = platform::path_from_utf8(arguments[0]);
    const auto installed = read_installed_release(game_folder, key);
    if (!installed) {
        print_line("none");
        return 0;
    }
    print_line(verify_installed(game_folder, *installed) ? "true" : "false");
    return 0;
}

}  // namespace talus::tools
