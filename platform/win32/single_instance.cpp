#include "../single_instance.hpp"

#include <windows.h>

#include <utility>

#include "../system_error.hpp"
#include "../text_key.hpp"
#include "wide_text.hpp"

namespace talus::platform {
namespace {

// In the session's namespace: one launcher per data folder and user session.
constexpr std::wstring_view mutex_prefix = L"Local\\TALUS-launcher-";

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Paths on Windows compare without regard to case.
std::wstring folded(std::wstring text) {
    if (!text.empty()) {
        CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    }
    return text;
}

}  // namespace

std::expected<std::optional<DataFolderClaim>, std::string> DataFolderClaim::acquire(
    const std::filesystem::path& folder) {
    const std::wstring name = std::wstring(mutex_prefix) + win32::to_wide(data_folder_key(folder));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        return std::unexpected(last_system_error_text());
    }
    DataFolderClaim claim(reinterpret_cast<std::intptr_t>(mutex));
    // The handle to an existing mutex is closed with the claim: the first
    // launcher's handle keeps it alive.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        return std::optional<DataFolderClaim>();
    }
    return std::optional<DataFolderClaim>(std::move(claim));
}

void DataFolderClaim::release() {
    if (handle_ != no_claim) {
        CloseHandle(native(handle_));
        handle_ = no_claim;
    }
}

std::string data_folder_key(const std::filesystem::path& folder) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(folder, error);
    return text_key(win32::to_utf8(folded((error ? folder : absolute).lexically_normal().native())));
}

}  // namespace talus::platform
