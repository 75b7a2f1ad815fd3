#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace talus::platform {

// Failures carry the system's text with " (os error N)" (system_error.hpp);
// the few failures raised here rather than by the system are short English texts.

// Who may read a file once it is written: the system's usual rule, or only
// its owner (for secrets such as the session ticket).
enum class FileAccess { usual, owner_only };

// A file handle that owns nothing: -1 on POSIX, INVALID_HANDLE_VALUE (also -1)
// on Windows.
inline constexpr std::intptr_t no_file = -1;

// A file opened for writing, closed on destruction on every path.
class WriteFile {
public:
    // Creates the file, or empties an existing one. With owner_only an
    // existing file loses any wider access it had.
    [[nodiscard]] static std::expected<WriteFile, std::string> create(const std::filesystem::path& path,
                                                                      FileAccess access = FileAccess::usual);

    WriteFile(WriteFile&& other) noexcept;
    WriteFile& operator=(WriteFile&& other) noexcept;
    WriteFile(const WriteFile&) = delete;
    WriteFile& operator=(const WriteFile&) = delete;
    ~WriteFile();

    // Writes all bytes; interrupted writes are repeated, a write that accepts
    // nothing is "failed to write whole buffer".
    [[nodiscard]] std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);

    // Makes the written data and the file's metadata durable on the device.
    [[nodiscard]] std::expected<void, std::string> flush();

    void close();

private:
    explicit WriteFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// A file opened for reading, sharing read, write and delete access with
// others (a running game or a publisher replacing it). Closed on destruction.
class ReadFile {
public:
    [[nodiscard]] static std::expected<ReadFile, std::string> open(const std::filesystem::path& path);

    ReadFile(ReadFile&& other) noexcept;
    ReadFile& operator=(ReadFile&& other) noexcept;
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    ~ReadFile();

    // One read: at least one byte, or 0 at the end. Interrupted reads are repeated.
    [[nodiscard]] std::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> buffer);

    // The size of the opened file (of this very file, even after a rename replaced its name).
    [[nodiscard]] std::expected<std::uint64_t, std::string> size() const;

    // The native handle, for platform code that streams files (sendfile).
    [[nodiscard]] std::intptr_t native_handle() const { return handle_; }

private:
    explicit ReadFile(std::intptr_t handle) : handle_(handle) {}
    void close();
    std::intptr_t handle_;
};

// Reads a whole file of at most max_size bytes; a larger file is "file too large".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path,
                                                                                    std::uint64_t max_size);

// Creates the folder and every missing parent; an existing folder is success.
[[nodiscard]] std::expected<void, std::string> create_folders(const std::filesystem::path& path);

// Renames, replacing an existing file of the target name.
[[nodiscard]] std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                                const std::filesystem::path& to);

[[nodiscard]] std::expected<void, std::string> delete_file(const std::filesystem::path& path);

// Lets the file be run as a program (mode 0755 where files have modes).
[[nodiscard]] std::expected<void, std::string> make_executable(const std::filesystem::path& path);

// True for an existing regular file (a symbolic link counts as what it points to).
[[nodiscard]] bool is_regular_file(const std::filesystem::path& path);

}  // namespace talus::platform
