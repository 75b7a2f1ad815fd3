#include "../heap.hpp"

namespace talus::platform {

// The Windows heap takes blocks this large straight from the system and
// returns them when they are freed; nothing to set.
void return_large_blocks_when_freed() {}

}  // namespace talus::platform
