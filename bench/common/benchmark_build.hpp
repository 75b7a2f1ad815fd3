#pragma once

// What the release benchmarks share: a random build of the largest size a
// release may have, and the hash-alone baseline they are measured against.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "server/src/crypto/sha256.hpp"

namespace talus::bench {

// 500 MiB: the largest build a description may announce.
inline constexpr std::uint64_t build_size = 524'288'000;

// Writes `size` random bytes to the file in 1 MiB blocks; returns their lowercase SHA-256.
[[nodiscard]] std::string write_random_file(const std::filesystem::path& path, std::uint64_t size);

// Reads the file once so that the timed runs find it in the page cache.
void warm_page_cache(const std::filesystem::path& path);

// Seconds that libgcrypt's SHA-256 over the file takes, read in 1 MiB blocks;
// the digest goes to `digest`.
[[nodiscard]] double time_hash(const std::filesystem::path& path, std::string& digest);

// Seconds that writing `size` bytes to a new file and flushing it to the
// device takes: the disk's part of a download, for reference.
[[nodiscard]] double time_write_and_flush(const std::filesystem::path& path, std::uint64_t size);

// Seconds that `openssl dgst -sha256 FILE` takes as a process, for reference.
[[nodiscard]] double time_openssl(const std::filesystem::path& path);

// A fresh folder under `parent` (the system's temporary folder when empty), removed on destruction.
class BenchFolder {
public:
    explicit BenchFolder(const std::filesystem::path& parent);
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    ~BenchFolder();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The folder a benchmark writes its build below, from `[--folder DIR]`
// (empty: the temporary folder); nothing for any other command line, after
// the usage text on standard error.
[[nodiscard]] std::optional<std::filesystem::path> folder_argument(int argc, char** argv);

// Seconds since `start` on the monotonic clock.
[[nodiscard]] double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace talus::bench
