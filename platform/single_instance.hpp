#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace talus::platform {

// One launcher per data folder. The first process to claim a folder holds it
// until it ends (the system lets go even of a process that was killed); a
// later claim on the same folder finds it held. POSIX: a lock on a file in
// the folder; Windows: a named mutex derived from the folder.
class DataFolderClaim {
public:
    // The claim, or nothing when another process holds the folder. The
    // folder must exist (on POSIX the lock file lives in it). The error is
    // the system's text.
    [[nodiscard]] static std::expected<std::optional<DataFolderClaim>, std::string> acquire(
        const std::filesystem::path& folder);

    DataFolderClaim(DataFolderClaim&& other) noexcept;
    DataFolderClaim& operator=(DataFolderClaim&& other) noexcept;
    DataFolderClaim(const DataFolderClaim&) = delete;
    DataFolderClaim& operator=(const DataFolderClaim&) = delete;
    ~DataFolderClaim();

private:
    // A handle that holds no claim (-1: neither a descriptor nor a mutex
    // handle can have that value).
    static constexpr std::intptr_t no_claim = -1;

    explicit DataFolderClaim(std::intptr_t handle) : handle_(handle) {}
    // Lets go of the claim; the system's part.
    void release();

    std::intptr_t handle_;
};

// A name for the folder that every process derives alike: 16 lowercase hex
// digits, for the system's other ways of finding the launcher that holds it.
// The same folder gives the same name on each system (on Windows without
// regard to letter case).
[[nodiscard]] std::string data_folder_key(const std::filesystem::path& folder);

}  // namespace talus::platform
