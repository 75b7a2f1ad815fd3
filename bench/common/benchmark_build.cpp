/*
 * Writes and reads the benchmarks' large files through a 1 MiB buffer, so the memory of the
 * calling process does not grow with the file. A read or write error ends the process through fail
 * instead of reaching the caller, so a returned time or digest stands for a completed pass. Call
 * warm_page_cache before time_hash and time_openssl, since neither fills the cache before its
 * clock starts.
 */
#include "benchmark_build.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/files.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/random.hpp"
#include "tests/support/program.hpp"

namespace talus::bench {
namespace {

constexpr std::size_t block_size = 1 << 20;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "benchmark: %s\n", text.c_str());
    std::exit(1);
}

// Reuses one buffer for the whole file, so the span given to visit holds its bytes only until
// visit returns.
template <typename Visit>
void read_blocks(const std::filesystem::path& path, Visit visit) {
    auto file = platform::ReadFile::open(path);
    if (!file) {
        fail(path.string() + ": " + file.error());
    }
    std::vector<std::uint8_t> block(block_size);
    for (;;) {
        const auto got = file->read_some(block);
        if (!got) {
            fail(path.string() + ": " + got.error());
        }
        // A short read is not the end: the loop goes on until a read brings zero bytes, so an
        // empty file never calls visit.
        if (*got == 0) {
            return;
        }
        visit(std::span(block).first(*got));
    }
}

}  // namespace

std::optional<std::filesystem::path> folder_argument(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--folder") {
        return std::filesystem::path(argv[2]);
    }
    if (argc == 1) {
        return std::filesystem::path();
    }
    std::fprintf(stderr, "usage: %s [--folder DIR]\n", argv[0]);
    return std::nullopt;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string write_random_file(const std::filesystem::path& path, std::uint64_t size) {
    auto file = platform::WriteFile::create(path);
    if (!file) {
        fail(path.string() + ": " + file.error());
    }
    crypto::Sha256 hash;
    std::vector<std::uint8_t> block(block_size);
    for (std::uint64_t written = 0; written < size;) {
        // The last part is cut to what remains: 2,500,000 bytes go out as two blocks of 1,048,576
        // and one of 402,848.
        const auto part =
            std::span(block).first(static_cast<std::size_t>(std::min<std::uint64_t>(block_size, size - written)));
        crypto::random_bytes(part);
        // Hashing the bytes in memory, not the file, gives a digest that a later read of the file
        // can be checked against.
        hash.update(part);
        if (auto done = file->write_all(part); !done) {
            fail(path.string() + ": " + done.error());
        }
        written += part.size();
    }
    if (auto flushed = file->flush(); !flushed) {
        fail(path.string() + ": " + flushed.error());
    }
    return crypto::hex_encode(hash.finish());
}

double time_write_and_flush(const std::filesystem::path& path, std::uint64_t size) {
    std::vector<std::uint8_t> block(block_size);
    // Filled once before the clock starts and written again for each part, so making random bytes
    // is not timed.
    crypto::random_bytes(block);
    const auto start = std::chrono::steady_clock::now();
    auto file = platform::WriteFile::create(path);
    if (!file) {
        fail(path.string() + ": " + file.error());
    }
    for (std::uint64_t written = 0; written < size;) {
        const auto part =
            std::span(block).first(static_cast<std::size_t>(std::min<std::uint64_t>(block_size, size - written)));
        if (auto done = file->write_all(part); !done) {
            fail(path.string() + ": " + done.error());
        }
        written += part.size();
    }
    // Still inside the timed span; without it the time could cover little more than copying into
    // the page cache.
    if (auto flushed = file->flush(); !flushed) {
        fail(path.string() + ": " + flushed.error());
    }
    const double seconds = seconds_since(start);
    std::filesystem::remove(path);
    return seconds;
}

void warm_page_cache(const std::filesystem::path& path) {
    read_blocks(path, [](std::span<const std::uint8_t>) {});
}

double time_hash(const std::filesystem::path& path, std::string& digest) {
    const auto start = std::chrono::steady_clock::now();
    crypto::Sha256 hash;
    read_blocks(path, [&](std::span<const std::uint8_t> block) { hash.update(block); });
    digest = crypto::hex_encode(hash.finish());
    return seconds_since(start);
}

double time_openssl(const std::filesystem::path& path) {
    const std::vector<std::string> arguments = {"dgst", "-sha256", path.string()};
    testing::ProgramStreams streams;
    streams.output = path.string() + ".openssl";
    const auto start = std::chrono::steady_clock::now();
    auto program = testing::RunningProgram::start("/usr/bin/openssl", arguments, streams);
    if (!program) {
        fail("openssl: " + program.error());
    }
    const auto status = program->wait_for_exit(std::chrono::minutes(5));
    const double seconds = seconds_since(start);
    std::filesystem::remove(streams.output);
    // The output file is already gone here, which matters because fail ends the process at once.
    if (status != 0) {
        fail("openssl dgst failed");
    }
    return seconds;
}

BenchFolder::BenchFolder(const std::filesystem::path& parent) {
    std::array<std::uint8_t, 6> name{};
    // Six random bytes give twelve hex digits, so that runs side by side get different folders.
    crypto::random_bytes(name);
    path_ = (parent.empty() ? std::filesystem::temp_directory_path() : parent) /
            ("talus-bench-" + crypto::hex_encode(name));
    std::filesystem::create_directories(path_);
}

BenchFolder::~BenchFolder() {
    std::error_code ignored;
    // The error_code overload reports a file error without throwing; an exception leaving the
    // destructor would end the program.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace talus::bench
