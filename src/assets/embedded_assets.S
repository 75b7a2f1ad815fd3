/* Embeds every file of assets/ as a read-only blob followed by its length in
   bytes (64-bit), under the symbols talus_asset_<symbol> and
   talus_asset_<symbol>_size. The bodies are served straight from here and never
   copied. The files are found through the assembler's include path (-I):
   the build's own copy of index.html, with the settings written in, first. */

/* The read-only data section is named by the object format, not the system. */
#if defined(__ELF__)
#define TALUS_READ_ONLY_SECTION .section .rodata, "a"
#else
#define TALUS_READ_ONLY_SECTION .section .rdata, "dr"
#endif

.macro TALUS_EMBED symbol, path
    TALUS_READ_ONLY_SECTION
    .balign 64
    .globl talus_asset_\symbol
talus_asset_\symbol:
    .incbin "\path"
talus_asset_\symbol\()_end:
    .balign 8
    .globl talus_asset_\symbol\()_size
talus_asset_\symbol\()_size:
    .quad talus_asset_\symbol\()_end - talus_asset_\symbol
.endm

#define TALUS_ASSET(symbol, path, type) TALUS_EMBED symbol, path
#include "asset_list.inc"

#if defined(__ELF__)
/* No executable stack is needed for data. */
.section .note.GNU-stack, "", @progbits
#endif
