#pragma once

typedef struct _GdkPixbuf GdkPixbuf;

namespace talus::host::gtk {

// The product mark as the window's icon, over the 64 x 64 RGBA pixels
// compiled into the program (not copied); the caller owns the reference.
[[nodiscard]] GdkPixbuf* window_icon_pixbuf();

}  // namespace talus::host::gtk
