#pragma once

#include <string_view>

namespace talus::host {

// Whether the web view may load an address. Only the page's own origin may
// load: anything else (another site, a file dropped onto the page) would
// replace the page and inherit its window.ipc channel to the launcher.
// page_origin is the origin the host serves the page from, with its trailing
// slash ("http://ui.localhost:41234/").
[[nodiscard]] bool navigation_allowed(std::string_view address, std::string_view page_origin);

}  // namespace talus::host
