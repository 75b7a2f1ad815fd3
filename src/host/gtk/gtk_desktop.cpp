/*
 * Puts text on the GTK clipboard, passing its length because a string_view need not end in a zero
 * byte.
 */
#include "gtk_desktop.hpp"

#include <gtk/gtk.h>

namespace talus::host::gtk {

bool GtkDesktop::copy_text(std::string_view text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) {
        return false;
    }
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return true;
}

}  // namespace talus::host::gtk
