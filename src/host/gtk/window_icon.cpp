#include "window_icon.hpp"

#include "src/assets/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace talus::host::gtk {

GdkPixbuf* window_icon_pixbuf() {
    const auto pixels = assets::window_icon_rgba();
    // Rows from the top, four bytes a pixel: red, green, blue, alpha.
    return gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, assets::window_icon_side,
                                    assets::window_icon_side, assets::window_icon_side * 4, nullptr, nullptr);
}

}  // namespace talus::host::gtk
