#include "../heap.hpp"

#include <malloc.h>

namespace talus::platform {

void return_large_blocks_when_freed() {
    // A fixed threshold also ends glibc's raising of it.
    constexpr int large_block = 1 << 20;
    static_cast<void>(mallopt(M_MMAP_THRESHOLD, large_block));
}

}  // namespace talus::platform
