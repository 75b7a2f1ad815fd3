#include "../arguments.hpp"

namespace talus::platform {

// POSIX arguments are bytes, and the launcher's texts are UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace talus::platform
