#pragma once

typedef struct _WebKitWebContext WebKitWebContext;  // NOLINT(bugprone-reserved-identifier): WebKit's own tag

namespace talus::host::gtk {

// Points the context at the launcher's own web process modules, which sit
// in lib/talus-launcher/web-process beside the program's folder, in the
// build tree as in the package. Without them the page still works, only
// with the engine's default heap: a line on stderr says so.
void use_web_process_modules(WebKitWebContext* context);

}  // namespace talus::host::gtk
