// talusctl release download SERVER GAME_FOLDER [--installed VERSION]: runs the
// launcher's download and prints
//   progress <received> <speed>   (for each report; speed in bytes per second)
//   installed <json>   (exit 0)  or  error <text>   (exit 1)
#include <cstdio>
#include <optional>
#include <string>

#include "commands.hpp"
#include "output.hpp"
#include "platform/environment.hpp"
#include "src/lib/download.hpp"

namespace talus::tools {

int run_release_download(Arguments arguments) {
    std::optional<std::string_view> installed_version;
    if (arguments.size() == 4 && arguments[2] == "--installed") {
        installed_version = arguments[3];
    } else if (arguments.size() != 2) {
        std::fputs("usage: talusctl release download SERVER GAME_FOLDER [--installed VERSION]\n", stderr);
        return usage_status;
    }
    const ReleaseKey key = release_key();
    const auto on_progress = [](const ProgressReport& report) {
        char line[96];
        std::snprintf(line, sizeof line, "progress %llu %.0f", static_cast<unsigned long long>(report.received),
                      report.speed);
        print_line(line);
    };
    const auto installed = download_release(platform::path_from_utf8(arguments[1]), arguments[0], installed_version,
                                            {.on_progress = on_progress}, key);
    if (!installed) {
        print_line("error " + installed.error());
        return 1;
    }
    print_line("installed " + release_json(installed->release).dump());
    return 0;
}

}  // namespace talus::tools
