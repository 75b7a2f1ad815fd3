#include "../standard_streams.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>

namespace talus::platform {

void use_binary_standard_streams() {
    for (std::FILE* stream : {stdin, stdout, stderr}) {
        _setmode(_fileno(stream), _O_BINARY);
    }
}

}  // namespace talus::platform
