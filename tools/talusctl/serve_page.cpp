// talusctl serve-page [--port N]: the embedded page on http://127.0.0.1:N/
// (default 8027), answered exactly as the launcher answers it, until stopped.
#include <glib-unix.h>
#include <glib.h>

#include <charconv>
#include <csignal>
#include <cstdio>

#include "commands.hpp"
#include "src/host/page_server.hpp"

namespace talus::tools {
namespace {

constexpr std::uint16_t default_port = 8027;

int usage() {
    std::fputs("usage: talusctl serve-page [--port N]   (N from 0 to 65535; 0 picks a free port)\n", stderr);
    return usage_status;
}

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int run_serve_page(Arguments arguments) {
    host::PageServerOptions options{.port = default_port, .host_name = std::nullopt};
    if (arguments.size() == 2 && arguments[0] == "--port") {
        const std::string_view text = arguments[1];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), options.port);
        if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
            return usage();
        }
    } else if (!arguments.empty()) {
        return usage();
    }

    auto server = host::PageServer::start(options);
    if (!server) {
        std::fprintf(stderr, "serve-page: %s\n", server.error().c_str());
        return 1;
    }
    std::printf("http://127.0.0.1:%u/index.html\n", static_cast<unsigned>(server->port()));
    std::fflush(stdout);

    // Interrupt and terminate end the loop, so the listener closes cleanly.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}

}  // namespace talus::tools
