// startup_floor: the least a WebKitGTK launcher can do, the baseline of the
// startup benchmark. One window, one web view, one blank page from a custom
// scheme; it prints "loaded" when that page has loaded and then idles.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr char blank_page[] = "<!doctype html><html><body style=\"background:#0e0f11\"></body></html>";

void answer(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* body = g_memory_input_stream_new_from_data(blank_page, sizeof blank_page - 1, nullptr);
    webkit_uri_scheme_request_finish(request, body, sizeof blank_page - 1, "text/html");
    g_object_unref(body);
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
    static bool reported = false;
    if (event == WEBKIT_LOAD_FINISHED && !reported) {
        reported = true;
        gtk_widget_show(GTK_WIDGET(window));
        std::puts("loaded");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("startup_floor: no display\n", stderr);
        return 1;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", answer, nullptr, nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 720);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://blank/");
    gtk_main();
    return 0;
}
