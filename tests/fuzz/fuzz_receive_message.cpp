// Feeds arbitrary bytes to receive_message, frame after frame, the way
// `talusctl wire check` reads a capture. Every decoded message must re-encode
// into a frame that decodes again, and that second message must be a fixed
// point. When no text of the input can have exceeded the writer's 400-byte cut
// (the whole frame is shorter than that), the re-decoded message must equal
// the first one exactly.
#include <cstdlib>

#include "server/src/wire/message.hpp"
#include "tests/support/memory_stream.hpp"

namespace {

using talus::wire::Message;

Message decode_or_die(const std::vector<std::uint8_t>& frame) {
    talus::testing::MemoryStream stream(frame);
    auto message = talus::wire::receive_message(stream);
    if (!message || stream.unread() != 0) {
        std::abort();
    }
    return std::move(*message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    talus::testing::MemoryStream stream({data, size});
    // Each round consumes at least the length field, so the loop is bounded.
    while (stream.unread() > 0) {
        const std::size_t before = stream.unread();
        const auto first = talus::wire::receive_message(stream);
        if (!first) {
            if (first.error().failure == talus::wire::ReceiveFailure::bad_frame) {
                continue;
            }
            break;  // bad length or end of input: the stream is no longer aligned
        }
        const std::size_t frame_size = before - stream.unread();
        const Message second = decode_or_die(talus::wire::encode_message(*first));
        if (frame_size <= talus::wire::max_text_bytes && !(second == *first)) {
            std::abort();
        }
        if (!(decode_or_die(talus::wire::encode_message(second)) == second)) {
            std::abort();
        }
    }
    return 0;
}
