/*
 * Answers two questions for the tests: whether a file's access list admits the current user alone,
 * and whether access lists are kept as set. The first compares the list's single entry with the
 * user's SID from the process token, and a failed query on the way counts as no. The second
 * recognises wine by a function that its ntdll exports.
 */
#include "system_answers.hpp"

// windows.h first: aclapi.h builds on it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <vector>

namespace talus::testing {

namespace {

// The user this process runs as; nothing when the token cannot be read.
std::vector<std::uint8_t> current_user() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return {};
    }
    DWORD size = 0;
    // Called without a buffer, this only reports the size needed. The second call fills a buffer
    // of that size, which holds both the TOKEN_USER and the SID it points to.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> user(size);
    if (size == 0 || GetTokenInformation(token, TokenUser, user.data(), size, &size) == 0) {
        user.clear();
    }
    CloseHandle(token);
    return user;
}

}  // namespace

bool only_owner_may_open(const std::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool owner_only = GetSecurityDescriptorControl(descriptor, &control, &revision) != 0 &&
                      (control & SE_DACL_PROTECTED) != 0 && dacl != nullptr && dacl->AceCount == 1;
    const std::vector<std::uint8_t> user = current_user();
    if (owner_only && !user.empty()) {
        void* entry = nullptr;
        owner_only = GetAce(dacl, 0, &entry) != 0 &&
                     static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                     EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart,
                              reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid) != 0;
    } else {
        owner_only = false;
    }
    // dacl and entry point into the descriptor's memory, so it is freed only after the last
    // comparison.
    LocalFree(descriptor);
    return owner_only;
}

bool file_access_is_kept() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

}  // namespace talus::testing
