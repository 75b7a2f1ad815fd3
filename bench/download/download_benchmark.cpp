// bench/download: publishes a 500 MiB random build with talusctl, serves it
// with talus-server on loopback, and downloads it with download_release into
// a fresh folder; in the same run, hashes the same file from the page cache.
// Prints both times, the ratio (target: at most 1.5) and the peak resident
// memory of this, the downloading, process (target: at most 32 MiB).
//   bench_download [--folder DIR]    (DIR: where the build is written; default the temporary folder)
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/benchmark_build.hpp"
#include "src/lib/download.hpp"
#include "src/lib/release_key.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/program.hpp"

namespace {

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "bench_download: %s\n", text.c_str());
    std::exit(1);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The development key pair signs the benchmark's build, whatever key this build trusts.
talus::ReleaseKey development_public_key() {
    std::string text = read_text(std::filesystem::path(talus::settings::dev_keys_folder) / "release.pub");
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const auto key = talus::decode_release_key(text);
    if (!key) {
        fail("dev/keys/release.pub does not hold a valid key");
    }
    return *key;
}

// The benchmark; main reports a failure that escapes it as an exception.
int run(int argc, char** argv) {
    using namespace talus;
    const auto parent = bench::folder_argument(argc, argv);
    if (!parent) {
        return 2;
    }
    const bench::BenchFolder folder(*parent);
    const auto source = folder.path() / "game.bin";
    const auto releases = folder.path() / "releases";
    const auto game_folder = folder.path() / "game";

    std::printf("writing a %llu-byte random build\n", static_cast<unsigned long long>(bench::build_size));
    std::fflush(stdout);
    const std::string digest = bench::write_random_file(source, bench::build_size);
    const std::vector<std::string> publish = {
        "publish",        "--key",           std::string(settings::dev_keys_folder) + "/release.key",
        "--version",      "2024.05.01.1200", source.string(),
        releases.string()};
    auto publisher = testing::RunningProgram::start(TALUSCTL_PROGRAM, publish);
    if (!publisher || publisher->wait_for_exit(std::chrono::minutes(5)) != 0) {
        fail("talusctl publish failed");
    }
    std::filesystem::remove(source);

    const auto log = folder.path() / "server.log";
    // The account database goes to the benchmark's folder too, not the working folder.
    const std::vector<std::string> serve = {"--listen",    "127.0.0.1:0",
                                            "--releases",  releases.string(),
                                            "--db",        (folder.path() / "accounts.sqlite3").string(),
                                            "--create-db", "--development"};
    testing::ProgramStreams streams;
    streams.error = log;
    auto server = testing::RunningProgram::start(TALUS_SERVER_PROGRAM, serve, streams);
    if (!server) {
        fail("talus-server: " + server.error());
    }
    std::string address;
    const std::regex port_line("listening on port ([0-9]+)");
    for (int attempt = 0; attempt < 500 && address.empty(); ++attempt) {
        std::smatch match;
        const std::string text = read_text(log);
        if (std::regex_search(text, match, port_line)) {
            address = "127.0.0.1:" + match[1].str();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (address.empty()) {
        fail("talus-server did not start");
    }

    // The baseline: the hash alone over the published file, from the page cache.
    const auto published = releases / "TALUS.exe";
    bench::warm_page_cache(published);
    std::string baseline_digest;
    const double hash_seconds = bench::time_hash(published, baseline_digest);
    const double openssl_seconds = bench::time_openssl(published);
    if (baseline_digest != digest) {
        fail("the published file's digest differs from the written one");
    }

    const double disk_seconds = bench::time_write_and_flush(folder.path() / "disk.bin", bench::build_size);

    const auto key = development_public_key();
    const std::uint64_t resident_before = testing::peak_resident_bytes();
    std::uint64_t reports = 0;
    double last_block_seconds = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto installed = download_release(game_folder, address, std::nullopt,
                                            {.on_progress =
                                                 [&](const ProgressReport&) {
                                                     ++reports;
                                                     last_block_seconds = bench::seconds_since(start);
                                                 }},
                                            key);
    const double download_seconds = bench::seconds_since(start);
    const std::uint64_t resident_peak = testing::peak_resident_bytes();
    if (!installed) {
        fail("download_release: " + installed.error());
    }

    const double mib = 1024.0 * 1024.0;
    std::printf("hash alone (libgcrypt SHA-256, page cache): %.3f s\n", hash_seconds);
    std::printf("openssl dgst -sha256 (page cache, for reference): %.3f s\n", openssl_seconds);
    std::printf("download_release (500 MiB over loopback, hashed, written, fsync, installed): %.3f s\n",
                download_seconds);
    std::printf("  of which until the last block arrived: %.3f s (%llu progress reports); flush and install: %.3f s\n",
                last_block_seconds, static_cast<unsigned long long>(reports), download_seconds - last_block_seconds);
    std::printf("ratio download / hash alone: %.2f (target at most 1.50)\n", download_seconds / hash_seconds);
    std::printf("ratio download / openssl: %.2f\n", download_seconds / openssl_seconds);
    std::printf(
        "write and flush of 500 MiB alone (the disk's part, for reference): %.3f s; ratio download / it: %.2f\n",
        disk_seconds, download_seconds / disk_seconds);
    std::printf(
        "peak resident memory of the downloading process: %.1f MiB (before the download: %.1f MiB; target at most 32 "
        "MiB)\n",
        static_cast<double>(resident_peak) / mib, static_cast<double>(resident_before) / mib);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        fail(error.what());
    }
}
