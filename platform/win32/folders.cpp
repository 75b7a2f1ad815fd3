#include "../folders.hpp"

// windows.h first: the others build on it.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include "../environment.hpp"
#include "wide_text.hpp"

namespace talus::platform {

std::expected<std::filesystem::path, std::string> data_folder() {
    // Any value, the empty one included (the folder is then the relative TALUS).
    if (auto local = environment_path("LOCALAPPDATA")) {
        return *local / "TALUS";
    }
    return std::unexpected(std::string(data_folder_missing_text));
}

std::optional<std::filesystem::path> documents_folder() {
    PWSTR found = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &found);
    std::optional<std::wstring> path;
    if (SUCCEEDED(result) && found != nullptr) {
        path.emplace(found);
    }
    // The buffer is the caller's to free, whatever the outcome.
    CoTaskMemFree(found);
    // A path that is not valid UTF-16 could not be named in the page's texts.
    if (!path || path->empty() || !win32::to_utf8_strict(*path)) {
        return std::nullopt;
    }
    const DWORD attributes = GetFileAttributesW(path->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(*path));
}

}  // namespace talus::platform
