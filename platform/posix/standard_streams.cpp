#include "../standard_streams.hpp"

namespace talus::platform {

// POSIX streams have no text mode.
void use_binary_standard_streams() {}

}  // namespace talus::platform
