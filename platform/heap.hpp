#pragma once

namespace talus::platform {

// Makes heap blocks of 1 MiB and more go back to the system when freed. The
// C library on Linux otherwise raises its threshold for that after the first
// such block is freed and keeps later ones in the freeing thread's heap: the
// launcher's download and verification buffers (8 MiB and 1 MiB, each on a
// task's thread) stayed resident after every download and verification.
// Call once at start, before any thread.
void return_large_blocks_when_freed();

}  // namespace talus::platform
