// A test module for the web process: SIGUSR1 makes the process's main
// thread stop answering for two minutes while the process's other threads
// run on, as a deadlock inside the engine between the page's script and a
// video's streaming thread leaves it.
#include <glib-unix.h>
#include <webkit2/webkit-web-extension.h>

#include <csignal>

namespace {

gboolean freeze(gpointer /*data*/) {
    constexpr gulong two_minutes = 120UL * G_USEC_PER_SEC;
    g_usleep(two_minutes);
    return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* /*extension*/) {
    g_unix_signal_add(SIGUSR1, freeze, nullptr);
}
