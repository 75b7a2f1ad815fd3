// bench/verify: verify_installed on a 500 MiB random build against the hash
// alone over the same file, both from the page cache, in the same run.
// Prints both times and the ratio (target: at most 1.10).
//   bench_verify [--folder DIR]    (DIR: where the build is written; default the temporary folder)
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/common/benchmark_build.hpp"
#include "src/lib/release.hpp"
#include "src/lib/verify.hpp"

int main(int argc, char** argv) {
    using namespace talus;
    const auto parent = bench::folder_argument(argc, argv);
    if (!parent) {
        return 2;
    }
    const bench::BenchFolder folder(*parent);
    const auto game = folder.path() / "TALUS.exe";
    std::printf("writing a %llu-byte random build\n", static_cast<unsigned long long>(bench::build_size));
    std::fflush(stdout);
    const Release release{"2024.05.01.1200", bench::build_size, bench::write_random_file(game, bench::build_size), {}};
    bench::warm_page_cache(game);

    // Alternating runs, best of three each, so that neither side gets a colder cache.
    double best_hash = 1e9;
    double best_verify = 1e9;
    for (int run = 0; run < 3; ++run) {
        std::string digest;
        best_hash = std::min(best_hash, bench::time_hash(game, digest));
        const auto start = std::chrono::steady_clock::now();
        const bool intact = verify_installed(folder.path(), release);
        best_verify = std::min(best_verify, bench::seconds_since(start));
        if (!intact || digest != release.sha256) {
            std::fputs("bench_verify: the build did not verify\n", stderr);
            return 1;
        }
    }
    const double openssl_seconds = bench::time_openssl(game);
    std::printf("hash alone (libgcrypt SHA-256, page cache, best of 3): %.3f s\n", best_hash);
    std::printf("openssl dgst -sha256 (page cache, for reference): %.3f s\n", openssl_seconds);
    std::printf("verify_installed (best of 3): %.3f s\n", best_verify);
    std::printf("ratio verify / hash alone: %.3f (target at most 1.10)\n", best_verify / best_hash);
    std::printf("ratio verify / openssl: %.3f\n", best_verify / openssl_seconds);
    return 0;
}
