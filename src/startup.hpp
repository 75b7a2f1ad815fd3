#pragma once

#include "src/host/desktop.hpp"
#include "src/host/event_loop.hpp"
#include "src/host/page_host.hpp"

#include <string_view>

namespace talus::launcher {

// The whole life of the launcher on the main thread: settings from the
// environment, the saved session, the window and the page, the installed
// release, the first state, then the event loop. A fatal start-up error is
// written alone on standard error and gives 1; otherwise the loop's exit
// code. The hosts are constructed but not yet created.
[[nodiscard]] int run_launcher(host::EventLoop& loop, host::PageHost& page, host::Desktop& desktop);

// Writes a fatal start-up text alone on a line of standard error. For the
// hosts too, whose web view can fail only after create() has returned.
void write_fatal_text(std::string_view text);

}  // namespace talus::launcher
