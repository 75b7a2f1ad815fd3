/*
 * Centres each axis independently, so a window too wide can still be centred vertically.
 */
#include "window_placement.hpp"

namespace talus::host {
namespace {

// For 1080 and 701, 379 / 2 gives 189.
int centred_offset(int monitor, int window) { return monitor > window ? (monitor - window) / 2 : 0; }

}  // namespace

Point centred_position(Size monitor, Size window) {
    return {centred_offset(monitor.width, window.width), centred_offset(monitor.height, window.height)};
}

}  // namespace talus::host
