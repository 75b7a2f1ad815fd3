// talusctl wire check: a protocol inspector for captured traffic. Reads frames
// back to back from standard input and prints one line per frame:
//   ok <type> <hex of the frame re-encoded>   (cleaning, cuts and bool8 made visible)
//   error непонятный кадр                     (refused for its content; goes on)
//   error длина кадра                         (bad length; stops, the stream is no longer aligned)
//   error failed to fill whole buffer         (input ended inside a frame; stops)
// Input that ends exactly between frames ends the run without a line.
#include <cstdio>
#include <string>

#include "commands.hpp"
#include "platform/standard_input.hpp"
#include "platform/standard_streams.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/wire/message.hpp"

namespace talus::tools {
namespace {

// Unflushed, unlike output.hpp's: a capture can hold many frames.
void print_line(const std::string& line) {
    static_cast<void>(platform::write_standard_text(platform::StandardStream::output, line + '\n'));
}

}  // namespace

int run_wire_check(Arguments arguments) {
    if (!arguments.empty()) {
        std::fputs("usage: talusctl wire check < CAPTURE\n", stderr);
        return usage_status;
    }
    platform::StandardInput input;
    for (;;) {
        const auto end = input.at_end();
        if (!end || *end) {
            if (!end) {
                print_line("error " + end.error());
            }
            return 0;
        }
        const auto message = wire::receive_message(input);
        if (!message) {
            print_line("error " + message.error().detail);
            // Only a refused content leaves the stream at the next frame.
            if (message.error().failure == wire::ReceiveFailure::bad_frame) {
                continue;
            }
            return 0;
        }
        print_line("ok " + std::to_string(wire::type_of(*message)) + " " +
                   crypto::hex_encode(wire::encode_message(*message)));
    }
}

}  // namespace talus::tools
