#pragma once

namespace talus::crypto {

// Initialises libgcrypt once per process (version check, no secure-memory
// pool: secrets live in SecretBytes, which wipes itself). Every primitive of
// this module calls it first, so callers never need to; safe from any thread.
void initialize_library();

}  // namespace talus::crypto
