#include "library.hpp"

#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace talus::crypto {

void initialize_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Another library in the process (a TLS stack, say) may have done it.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0) {
            return;
        }
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
            // Older than the headers we were built with: nothing here can be trusted.
            std::fputs("libgcrypt is older than " GCRYPT_VERSION "\n", stderr);
            std::abort();
        }
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

}  // namespace talus::crypto
