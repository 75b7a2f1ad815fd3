#include "web_process_modules.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace talus::host::gtk {
namespace {

// Both from the build, which puts the module there and installs it there.
constexpr const char* module_folder = TALUS_WEB_PROCESS_MODULE_FOLDER;
constexpr const char* module_name = TALUS_WEB_PROCESS_MODULE_NAME;

}  // namespace

void use_web_process_modules(WebKitWebContext* context) {
    // The program's own file, wherever it was started from (a symbolic
    // link, the build tree, a package unpacked elsewhere).
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path folder = program.parent_path().parent_path() / module_folder;
    const std::filesystem::path module = folder / module_name;
    if (error || !std::filesystem::is_regular_file(module, error)) {
        std::fprintf(stderr, "talus-launcher: %s is missing: the web process keeps the default heap settings\n",
                     module.c_str());
        std::fflush(stderr);
        return;
    }
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

}  // namespace talus::host::gtk
