// serve_asset on the largest video, whole and ranged: nanoseconds and heap bytes
// per call, against a baseline that answers the same range by copying it (what
// a service without static bodies would do), measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "src/assets/serve_asset.hpp"

namespace {

// Every heap allocation of the process is counted here.
std::size_t allocated_bytes = 0;
std::size_t allocation_count = 0;

}  // namespace

void* operator new(std::size_t size) {
    allocated_bytes += size;
    ++allocation_count;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using talus::assets::AssetEntry;
using talus::assets::AssetRequest;
using talus::assets::RequestHeader;

struct Measure {
    double nanoseconds_per_call;
    double bytes_per_call;
    double allocations_per_call;
};

// Runs `call` in rounds and keeps the fastest round, so that a busy machine
// disturbs the figure as little as possible.
template <typename Call>
Measure measure(int calls_per_round, Call&& call) {
    constexpr int rounds = 15;
    double best = 1e300;
    const std::size_t bytes_before = allocated_bytes;
    const std::size_t count_before = allocation_count;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls_per_round; ++i) {
            call();
        }
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count() / calls_per_round);
    }
    const double calls = static_cast<double>(rounds) * calls_per_round;
    return {best, static_cast<double>(allocated_bytes - bytes_before) / calls,
            static_cast<double>(allocation_count - count_before) / calls};
}

// Keeps the compiler from dropping the measured work: the pointed-to memory
// counts as read and written.
void keep(const void* pointer) { asm volatile("" : : "r"(pointer) : "memory"); }

void print(const char* what, const Measure& m) {
    std::printf("%-52s %12.1f ns/call %12.1f bytes allocated/call %6.2f allocations/call\n", what,
                m.nanoseconds_per_call, m.bytes_per_call, m.allocations_per_call);
}

}  // namespace

int main() {
    const auto table = talus::assets::asset_table();
    const AssetEntry& largest =
        *std::ranges::max_element(table, {}, [](const AssetEntry& entry) { return entry.body.size(); });
    const std::string uri = "/" + std::string(largest.path);
    // A mid-file range of up to 512 KiB, as a video element asks while playing.
    const std::uint64_t start = largest.body.size() / 2;
    const std::uint64_t length = std::min<std::uint64_t>(512 << 10, largest.body.size() - start);
    const std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + length - 1);
    const RequestHeader range_headers[] = {{"Accept", "*/*"}, {"Range", range}};

    std::printf("largest asset: %s, %zu bytes; range %s (%llu bytes)\n", std::string(largest.path).c_str(),
                largest.body.size(), range.c_str(), static_cast<unsigned long long>(length));

    const Measure whole = measure(200000, [&] {
        const auto response = talus::assets::serve_asset(AssetRequest{"GET", uri, {}});
        keep(&response);
    });
    const Measure ranged = measure(200000, [&] {
        const auto response = talus::assets::serve_asset(AssetRequest{"GET", uri, range_headers});
        keep(&response);
    });
    const Measure baseline = measure(200, [&] {
        const auto response = talus::assets::serve_asset(AssetRequest{"GET", uri, range_headers});
        const std::vector<std::uint8_t> copy(response.body.begin(), response.body.end());
        keep(copy.data());
    });

    print("serve_asset, whole video", whole);
    print("serve_asset, ranged request of the video", ranged);
    print("baseline: the same range answered with a copy", baseline);
    std::printf("ratio ranged serve_asset / copying baseline: %.6f (time)\n",
                ranged.nanoseconds_per_call / baseline.nanoseconds_per_call);
    return 0;
}
