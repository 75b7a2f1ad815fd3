// talus-launcher: the launcher's window on GTK and WebKitGTK. No command
// line; the environment holds every setting.
#include <cstdio>
#include <cstdlib>

#include "gtk_desktop.hpp"
#include "gtk_loop.hpp"
#include "gtk_page.hpp"
#include "platform/heap.hpp"
#include "src/startup.hpp"

int main() {
    talus::platform::return_large_blocks_when_freed();
    talus::host::gtk::GtkLoop loop;
    talus::host::gtk::GtkPage page(loop);
    talus::host::gtk::GtkDesktop desktop;
    const int code = talus::launcher::run_launcher(loop, page, desktop, &talus::host::gtk::GtkPage::forward_to_running);
    // Tasks still running (a download, a game watcher) are abandoned with the
    // process: end here without running destructors under their feet.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
