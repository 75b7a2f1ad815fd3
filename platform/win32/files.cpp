#include "../files.hpp"

// windows.h first: aclapi.h builds on it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <algorithm>
#include <vector>

#include "../byte_stream.hpp"
#include "../system_error.hpp"

namespace talus::platform {
namespace {

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

void close_handle(std::intptr_t& handle) {
    if (handle != no_file) {
        CloseHandle(native(handle));
        handle = no_file;
    }
}

// One ReadFile or WriteFile call moves at most a DWORD's worth of bytes.
DWORD call_size(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30)); }

// Read and delete sharing keep the behaviour of POSIX, where an open file
// does not stop others from reading, renaming or deleting it.
constexpr DWORD writer_sharing = FILE_SHARE_READ | FILE_SHARE_DELETE;
// A reader shares everything: the running game, or a publisher replacing the
// file, must never be locked out by a verification.
constexpr DWORD reader_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Full access for the user running the launcher and nobody else, not
// inherited from the folder: what a secret such as the session ticket needs
// even when the data folder lies somewhere others can read.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity() {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
            failure_ = GetLastError();
            return;
        }
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool known = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size) != 0;
        CloseHandle(token);
        if (!known) {
            failure_ = GetLastError();
            return;
        }
        PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user));
        auto* acl = reinterpret_cast<PACL>(acl_.data());
        if (InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) == 0 ||
            AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) == 0 ||
            InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) == 0 ||
            SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) == 0 ||
            SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == 0) {
            failure_ = GetLastError();
        }
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    [[nodiscard]] DWORD failure() const { return failure_; }
    [[nodiscard]] SECURITY_ATTRIBUTES attributes() {
        return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    }
    // A file that existed keeps its old security when it is emptied, so the
    // new one is set on the open handle as well.
    [[nodiscard]] DWORD apply(HANDLE file) {
        return SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, reinterpret_cast<PACL>(acl_.data()), nullptr);
    }

private:
    std::vector<std::uint8_t> user_;
    std::vector<std::uint8_t> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    DWORD failure_ = ERROR_SUCCESS;
};

}  // namespace

std::expected<WriteFile, std::string> WriteFile::create(const std::filesystem::path& path, FileAccess access) {
    if (access == FileAccess::usual) {
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, writer_sharing, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return std::unexpected(last_system_error_text());
        }
        return WriteFile(reinterpret_cast<std::intptr_t>(handle));
    }
    OwnerOnlySecurity security;
    if (security.failure() != ERROR_SUCCESS) {
        return std::unexpected(system_error_text(static_cast<int>(security.failure())));
    }
    SECURITY_ATTRIBUTES attributes = security.attributes();
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, writer_sharing, &attributes,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(last_system_error_text());
    }
    WriteFile file(reinterpret_cast<std::intptr_t>(handle));
    if (const DWORD applied = security.apply(handle); applied != ERROR_SUCCESS) {
        return std::unexpected(system_error_text(static_cast<int>(applied)));
    }
    return file;
}

void WriteFile::close() { close_handle(handle_); }

void ReadFile::close() { close_handle(handle_); }

std::expected<void, std::string> WriteFile::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (::WriteFile(native(handle_), bytes.data(), call_size(bytes.size()), &written, nullptr) == 0) {
            return std::unexpected(last_system_error_text());
        }
        if (written == 0) {
            return std::unexpected(write_zero_text);
        }
        bytes = bytes.subspan(written);
    }
    return {};
}

std::expected<void, std::string> WriteFile::flush() {
    if (FlushFileBuffers(native(handle_)) == 0) {
        return std::unexpected(last_system_error_text());
    }
    return {};
}

std::expected<ReadFile, std::string> ReadFile::open(const std::filesystem::path& path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, reader_sharing, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(last_system_error_text());
    }
    return ReadFile(reinterpret_cast<std::intptr_t>(handle));
}

std::expected<std::size_t, std::string> ReadFile::read_some(std::span<std::uint8_t> buffer) {
    DWORD got = 0;
    if (::ReadFile(native(handle_), buffer.data(), call_size(buffer.size()), &got, nullptr) == 0) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        return std::unexpected(last_system_error_text());
    }
    return static_cast<std::size_t>(got);
}

std::expected<std::uint64_t, std::string> ReadFile::size() const {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(native(handle_), &size) == 0) {
        return std::unexpected(last_system_error_text());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
    if (CreateDirectoryW(path.c_str(), nullptr) != 0) {
        return {};
    }
    DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) {
        // A parent is missing: make the parents, then this one. Each step
        // is one component shorter, so the recursion ends at the root.
        const std::filesystem::path parent = path.parent_path();
        if (parent.empty() || parent == path) {
            return std::unexpected(system_error_text(static_cast<int>(error)));
        }
        if (auto parents = create_folders(parent); !parents) {
            return parents;
        }
        if (CreateDirectoryW(path.c_str(), nullptr) != 0) {
            return {};
        }
        error = GetLastError();
    }
    if (error == ERROR_ALREADY_EXISTS) {
        // A folder is success; a file of that name is not.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return {};
        }
    }
    return std::unexpected(system_error_text(static_cast<int>(error)));
}

std::expected<void, std::string> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        return std::unexpected(last_system_error_text());
    }
    return {};
}

std::expected<void, std::string> delete_file(const std::filesystem::path& path) {
    if (DeleteFileW(path.c_str()) == 0) {
        return std::unexpected(last_system_error_text());
    }
    return {};
}

// Windows runs a program by its name's extension; there is no mode to set.
std::expected<void, std::string> make_executable(const std::filesystem::path&) { return {}; }

bool is_regular_file(const std::filesystem::path& path) {
    // Opened without access rights, which works even on a file that is in
    // use, and following a symbolic link to what it points to.
    const HANDLE handle =
        CreateFileW(path.c_str(), 0, reader_sharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool regular = GetFileInformationByHandle(handle, &information) != 0 &&
                         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                         GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    return regular;
}

}  // namespace talus::platform
