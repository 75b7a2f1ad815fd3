// A stand-in for the system's clip in the tests' wine prefix, which has none:
// it copies its standard input to the file that TALUS_CLIP_RECORD names (when
// set) and exits with the code in TALUS_CLIP_EXIT (0 when unset). Both are
// read through the wide environment: the record lives in a temporary folder,
// whose path may hold any character.
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/standard_input.hpp"

int main() {
    namespace platform = talus::platform;
    std::optional<platform::WriteFile> output;
    if (const auto record = platform::environment_path("TALUS_CLIP_RECORD")) {
        if (auto file = platform::WriteFile::create(*record)) {
            output = std::move(*file);
        }
    }
    std::vector<std::uint8_t> buffer(4096);
    for (;;) {
        const auto got = platform::read_standard_input(buffer);
        if (!got || *got == 0) {
            break;
        }
        if (output) {
            static_cast<void>(output->write_all(std::span(buffer).first(*got)));
        }
    }
    int code = 0;
    if (const auto text = platform::environment_text("TALUS_CLIP_EXIT")) {
        std::from_chars(text->data(), text->data() + text->size(), code);
    }
    return code;
}
