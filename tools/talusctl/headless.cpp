// talusctl headless: the launcher's core in a host without a window.
#include <cstdio>
#include <cstdlib>

#include "commands.hpp"
#include "src/host/headless/headless_loop.hpp"
#include "src/host/headless/headless_page.hpp"
#include "src/startup.hpp"

namespace talus::tools {

int run_headless(Arguments arguments) {
    if (!arguments.empty()) {
        std::fputs("usage: talusctl headless\n", stderr);
        return usage_status;
    }
    host::headless::LineOutput output(stdout);
    host::headless::HeadlessLoop loop(stdin);
    host::headless::HeadlessPage page(output, loop);
    host::headless::HeadlessDesktop desktop(output);
    // Without a hand-over: tests run several headless launchers on one data
    // folder at once, and there is no window to bring forward.
    const int code = launcher::run_launcher(loop, page, desktop, {});
    // Tasks still running (a download, the input reader blocked in its read)
    // are abandoned with the process, as in the launcher: end here without
    // running destructors under their feet.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace talus::tools
