/*
 * Starts child processes with close control over what they inherit. spawn builds the command line,
 * has InheritedHandles make inheritable duplicates of the standard handles, limits inheritance to
 * those duplicates through HandleListAttribute and hands the result to CreateProcessW. Both
 * helpers clean up in their destructors, on failure as on success, and the attribute list has to
 * go before the handles it points to. system_program turns a bare name into a full path, and
 * wait_for_exit takes a process handle such as spawn returns.
 */
#include "spawn.hpp"

#include <array>
#include <optional>
#include <vector>

#include "../system_error.hpp"

namespace talus::platform::win32 {
namespace {

// Inheritable duplicates of the handles one child is given, closed once the
// child has its own copies.
class InheritedHandles {
public:
    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles() {
        for (HANDLE handle : handles_) {
            CloseHandle(handle);
        }
    }

    // An inheritable copy of the handle, or null when there is none to give.
    HANDLE add(HANDLE handle) {
        // GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE
        // when it fails, so both count as nothing to pass on.
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
            return nullptr;
        }
        HANDLE copy = nullptr;
        // The duplicate alone is inheritable; the original keeps its own setting. Output and error
        // that share one handle still get two separate duplicates, each closed once.
        if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) ==
            0) {
            return nullptr;
        }
        handles_.push_back(copy);
        return copy;
    }

    [[nodiscard]] bool empty() const { return handles_.empty(); }
    [[nodiscard]] std::vector<HANDLE>& list() { return handles_; }

private:
    std::vector<HANDLE> handles_;
};

// The attribute list that limits inheritance to exactly the given handles.
class HandleListAttribute {
public:
    explicit HandleListAttribute(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        // This call only asks for the size and is expected to fail, so its result is not looked
        // at.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (InitializeProcThreadAttributeList(list, 1, 0, &size) == 0) {
            return;
        }
        // Set only once the list is initialized, because the destructor must not delete a list
        // that never was.
        list_ = list;
        // The list keeps a pointer to the vector's elements, not a copy, so the vector must
        // neither grow nor go away until the process has been created and the list deleted.
        if (UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                      handles.size() * sizeof(HANDLE), nullptr, nullptr) == 0) {
            failure_ = GetLastError();
        }
    }
    HandleListAttribute(const HandleListAttribute&) = delete;
    HandleListAttribute& operator=(const HandleListAttribute&) = delete;
    ~HandleListAttribute() {
        if (list_ != nullptr) {
            DeleteProcThreadAttributeList(list_);
        }
    }

    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }
    [[nodiscard]] DWORD failure() const { return list_ == nullptr ? ERROR_INVALID_PARAMETER : failure_; }

private:
    std::vector<std::uint8_t> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    DWORD failure_ = ERROR_SUCCESS;
};

std::wstring folder_path(UINT (*query)(LPWSTR, UINT)) {
    std::array<wchar_t, MAX_PATH + 1> buffer{};
    const UINT length = query(buffer.data(), static_cast<UINT>(buffer.size()));
    // On success the length excludes the terminator; when the buffer is too small it is the size
    // needed, which is at least the buffer's size.
    if (length == 0 || length >= buffer.size()) {
        return {};
    }
    return std::wstring(buffer.data(), length);
}

// The system functions use the WINAPI calling convention, which on 32-bit x86 differs from that of
// the plain function pointer folder_path takes; these wrappers bridge it.
UINT system_folder(LPWSTR buffer, UINT size) { return GetSystemDirectoryW(buffer, size); }
UINT windows_folder(LPWSTR buffer, UINT size) { return GetWindowsDirectoryW(buffer, size); }

}  // namespace

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring quoted = L"\"";
    // Counts the backslashes held back until the next character shows how to write them. For a\"b
    // the one held back becomes 1 × 2 + 1 = 3, then the mark; for a\b it stays one.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except before a quotation mark, where
        // each one must be doubled and the mark itself escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Before the closing mark, too.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::expected<std::filesystem::path, std::string> system_program(std::wstring_view name) {
    std::wstring file(name);
    // A name without an extension gets .exe, so clip is looked up as clip.exe; a name that has one
    // is kept.
    if (std::filesystem::path(file).extension().empty()) {
        file += L".exe";
    }
    for (const auto query : {system_folder, windows_folder}) {
        const std::wstring folder = folder_path(query);
        if (folder.empty()) {
            continue;
        }
        std::filesystem::path candidate = std::filesystem::path(folder) / file;
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return candidate;
        }
    }
    return std::unexpected(system_error_text(ERROR_FILE_NOT_FOUND));
}

std::expected<HANDLE, DWORD> spawn(const SpawnRequest& request) {
    std::wstring command_line = quote_argument(request.program.native());
    if (!request.arguments.empty()) {
        command_line.push_back(L' ');
        command_line += request.arguments;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    InheritedHandles inherited;
    const bool standard = request.standard_handles == StandardHandles::inherited || request.standard_input != nullptr ||
                          request.standard_output != nullptr || request.standard_error != nullptr;
    if (standard) {
        const auto pick = [](HANDLE given, DWORD which) { return given != nullptr ? given : GetStdHandle(which); };
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = inherited.add(pick(request.standard_input, STD_INPUT_HANDLE));
        startup.StartupInfo.hStdOutput = inherited.add(pick(request.standard_output, STD_OUTPUT_HANDLE));
        startup.StartupInfo.hStdError = inherited.add(pick(request.standard_error, STD_ERROR_HANDLE));
    }
    DWORD flags = request.creation_flags;
    // Declared after inherited and so destroyed before it, while the handles its list points to
    // still exist.
    std::optional<HandleListAttribute> attribute;
    // When no handle could be duplicated there is no list to build, and CreateProcessW below is
    // told to inherit nothing.
    if (!inherited.empty()) {
        attribute.emplace(inherited.list());
        if (attribute->failure() != ERROR_SUCCESS) {
            return std::unexpected(attribute->failure());
        }
        startup.lpAttributeList = attribute->list();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION started{};
    const BOOL ok =
        CreateProcessW(request.program.c_str(), command_line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                       flags, nullptr, request.working_folder != nullptr ? request.working_folder->c_str() : nullptr,
                       &startup.StartupInfo, &started);
    if (ok == 0) {
        // The error code is read before the destructors run, whose system calls could overwrite
        // it.
        return std::unexpected(GetLastError());
    }
    CloseHandle(started.hThread);
    // Ownership passes to the caller, who has to close this handle.
    return started.hProcess;
}

std::expected<DWORD, DWORD> wait_for_exit(HANDLE process) {
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
        return std::unexpected(GetLastError());
    }
    // Asked only after the wait, since a process still running would report STILL_ACTIVE (259) as
    // if it were its exit code.
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code) == 0) {
        return std::unexpected(GetLastError());
    }
    return code;
}

}  // namespace talus::platform::win32
