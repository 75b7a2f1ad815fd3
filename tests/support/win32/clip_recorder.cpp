// A stand-in for the system's clip in the tests' wine prefix, which has none:
// it copies its standard input to the file that TALUS_CLIP_RECORD names (when
// set) and exits with the code in TALUS_CLIP_EXIT (0 when unset).
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

int main() {
    _setmode(_fileno(stdin), _O_BINARY);
    const char* record = std::getenv("TALUS_CLIP_RECORD");
    std::FILE* output = record != nullptr ? std::fopen(record, "wb") : nullptr;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        if (output != nullptr) {
            std::fwrite(buffer, 1, got, output);
        }
    }
    if (output != nullptr) {
        std::fclose(output);
    }
    const char* code = std::getenv("TALUS_CLIP_EXIT");
    return code != nullptr ? std::atoi(code) : 0;
}
