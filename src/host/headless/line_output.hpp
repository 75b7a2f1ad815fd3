#pragma once

#include <cstdio>
#include <string_view>

namespace talus::host::headless {

// Standard output as the headless host's protocol: one line per host call,
// flushed at once so that a reader sees each call as it happens. Main thread only.
class LineOutput {
public:
    explicit LineOutput(std::FILE* stream) : stream_(stream) {}

    void line(std::string_view word, std::string_view rest = {}) {
        std::fwrite(word.data(), 1, word.size(), stream_);
        if (!rest.empty()) {
            std::fputc(' ', stream_);
            std::fwrite(rest.data(), 1, rest.size(), stream_);
        }
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }

private:
    std::FILE* stream_;
};

}  // namespace talus::host::headless
