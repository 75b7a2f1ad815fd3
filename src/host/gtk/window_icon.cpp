#include "window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>

// From window_icon.S, which checks the size at assembly time.
extern "C" const std::uint8_t talus_window_icon_rgba[];

namespace talus::host::gtk {
namespace {

constexpr int icon_side = 64;
constexpr int bytes_per_pixel = 4;  // red, green, blue, alpha

}  // namespace

GdkPixbuf* window_icon_pixbuf() {
    return gdk_pixbuf_new_from_data(talus_window_icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon_side, icon_side,
                                    icon_side * bytes_per_pixel, nullptr, nullptr);
}

}  // namespace talus::host::gtk
