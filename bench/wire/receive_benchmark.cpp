// receive_message over an in-memory stream, against a plain memcpy of the same
// bytes measured in the same run: the stream copied in chunks of the largest
// frame into one reused buffer, which is the least any reader must do. Two streams: full-size SealedBlob frames
// (the account channel's traffic; target: at least 0.25 of the copy's speed)
// and a mix of game frames (many small fields and texts; no target, shown for
// comparison). Each figure is the best of several passes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/src/wire/message.hpp"
#include "tests/support/memory_stream.hpp"

namespace {

using namespace talus::wire;
using Clock = std::chrono::steady_clock;

constexpr int passes = 7;
constexpr std::size_t stream_target_bytes = std::size_t{64} * 1024 * 1024;  // beyond the caches, like real traffic
constexpr double target_ratio = 0.25;

// Keeps the optimiser from dropping work whose result is otherwise unused.
volatile std::size_t sink = 0;

std::vector<std::uint8_t> repeat_frames(const std::vector<Message>& messages) {
    std::vector<std::uint8_t> stream;
    while (stream.size() < stream_target_bytes) {
        for (const Message& message : messages) {
            const auto frame = encode_message(message);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
    }
    return stream;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double best_copy_seconds(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> destination(max_frame_size);
    double best = 1e9;
    for (int pass = 0; pass < passes; ++pass) {
        const auto start = Clock::now();
        for (std::size_t offset = 0; offset < bytes.size(); offset += max_frame_size) {
            const std::size_t count = std::min(max_frame_size, bytes.size() - offset);
            std::memcpy(destination.data(), bytes.data() + offset, count);
            sink = sink + destination[count - 1];
        }
        best = std::min(best, seconds_since(start));
    }
    return best;
}

double best_receive_seconds(const std::vector<std::uint8_t>& bytes, std::size_t& frames) {
    double best = 1e9;
    for (int pass = 0; pass < passes; ++pass) {
        talus::testing::MemoryStream stream(bytes);
        std::size_t count = 0;
        const auto start = Clock::now();
        while (stream.unread() > 0) {
            const auto message = receive_message(stream);
            if (!message) {
                std::fprintf(stderr, "bench: frame refused: %s\n", message.error().detail.c_str());
                std::exit(1);
            }
            sink = sink + message->index();
            ++count;
        }
        best = std::min(best, seconds_since(start));
        frames = count;
    }
    return best;
}

void report(const char* name, const std::vector<std::uint8_t>& bytes, bool with_target) {
    std::size_t frames = 0;
    const double copy = best_copy_seconds(bytes);
    const double receive = best_receive_seconds(bytes, frames);
    const double megabytes = static_cast<double>(bytes.size()) / 1e6;
    const double ratio = copy / receive;
    std::printf("%-18s %8zu frames %7.1f MB  receive %9.1f MB/s  memcpy %9.1f MB/s  ratio %.3f", name, frames,
                megabytes, megabytes / receive, megabytes / copy, ratio);
    if (with_target) {
        std::printf("  (target >= %.2f: %s)", target_ratio, ratio >= target_ratio ? "met" : "NOT MET");
    }
    std::printf("\n");
}

Entry entry(std::uint32_t number) {
    return Entry{.field1 = number,
                 .field2 = "игрок_" + std::to_string(number),
                 .field3 = "клан",
                 .field4 = 3,
                 .field5 = 4,
                 .field6 = true,
                 .field7 = Mark{.value = 100, .flags = {true, false, false, true}, .extra = 1},
                 .field8 = number * 7};
}

// A rough picture of game traffic: positions and events, chat, a score table.
std::vector<Message> game_mix() {
    const Vector position{.x = 120.5F, .y = -33.25F, .z = 8.0F};
    Type16 table{.field1 = "итоги раунда", .field2 = {}};
    for (std::uint32_t i = 0; i < 16; ++i) {
        table.field2.push_back(entry(i));
    }
    return {
        Type9{.field1 = 1, .field2 = position, .field3 = 0.5F, .field4 = 90.0F, .field5 = 2, .field6 = 3},
        Type13{.field1 = 1,
               .field2 = 2,
               .field3 = 3,
               .field4 = 4,
               .field5 = position,
               .field6 = 1,
               .field7 = 2,
               .field8 = 3,
               .field9 = 4},
        Type10{
            .field1 = 5,
            .body = Type10Kind0{.field1 = 1, .field2 = position, .field3 = position, .field4 = position, .field5 = 9}},
        Type11{.field1 = 75.0F, .field2 = 1},
        Type12{.field1 = 2, .field2 = "кто-нибудь видел ключ от северной башни?"},
        Type4{.field1 = "Сервер перезапустится через 5 минут"},
        Type7{},
        table,
    };
}

}  // namespace

int main() {
    std::printf("receive_message over an in-memory stream vs memcpy of the same bytes (best of %d passes)\n", passes);
    report("SealedBlob 20482B", repeat_frames({SealedBlob{std::vector<std::uint8_t>(max_sealed_payload, 0x5A)}}), true);
    report("game frame mix", repeat_frames(game_mix()), false);
    return 0;
}
