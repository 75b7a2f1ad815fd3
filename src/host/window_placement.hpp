#pragma once

namespace talus::host {

struct Size {
    int width = 0;
    int height = 0;
};

struct Point {
    int x = 0;
    int y = 0;
};

// The outer top-left corner that centres a window on a monitor, relative to
// the monitor's top-left corner: half of each free span, rounded down, and 0
// where the window does not fit. A monitor whose size could not be read is
// passed as 0 x 0 and puts the window at 0, 0.
[[nodiscard]] Point centred_position(Size monitor, Size window);

}  // namespace talus::host
