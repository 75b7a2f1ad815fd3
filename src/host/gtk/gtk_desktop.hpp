#pragma once

#include "src/host/system_desktop.hpp"

namespace talus::host::gtk {

// The system's opener for folders and addresses, and GTK's clipboard. On X11
// the launcher holds the text while it runs and a clipboard manager, where
// there is one, keeps it after. It is not asked to store it at once: that
// waits in a nested main loop, which would run the launcher's events inside
// the handler that copies.
class GtkDesktop final : public SystemDesktop {
public:
    [[nodiscard]] bool copy_text(std::string_view text) override;
};

}  // namespace talus::host::gtk
