/*
 * Starts programs for the tests on Windows and follows them through their process handles.
 * open_stream_file makes handles that spawn_program can pass on as a child's standard streams, and
 * spawn_program returns the child's process handle. RunningProgram waits on such a handle, ends
 * the process and reads its id and peak memory. Once wait_for_exit has seen the end, it closes the
 * handle and sets no_program, after which stop does nothing.
 */
#include "tests/support/program.hpp"

// windows.h first: psapi.h builds on it.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <algorithm>

#include "platform/system_error.hpp"
#include "platform/win32/spawn.hpp"
#include "platform/win32/wide_text.hpp"
#include "tests/support/program_streams.hpp"

namespace talus::testing {
namespace {

constexpr DWORD stop_grace_ms = 5000;

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The handle a spawn takes for a stream: none keeps ours.
HANDLE stream_handle(std::optional<std::intptr_t> file) { return file ? native(*file) : nullptr; }

}  // namespace

std::expected<std::intptr_t, std::string> open_stream_file(const std::filesystem::path& path, StreamUse use) {
    const bool writing = use == StreamUse::write;
    // Full sharing lets a test open, rename or delete the file while a child still has it open.
    // Writing empties an existing file; reading needs one to exist.
    const HANDLE handle = CreateFileW(path.c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(platform::last_system_error_text());
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

void close_stream_file(std::intptr_t file) { CloseHandle(native(file)); }

std::expected<std::intptr_t, std::string> spawn_program(const std::filesystem::path& program,
                                                        std::span<const std::string> arguments,
                                                        const StreamFiles& files) {
    std::error_code failure;
    platform::win32::SpawnRequest request;
    request.program = std::filesystem::absolute(program, failure);
    if (failure) {
        return std::unexpected(platform::system_error_text(ERROR_BAD_PATHNAME));
    }
    for (const std::string& argument : arguments) {
        // Windows takes one command line, not a list, so the arguments are quoted one by one and
        // joined with spaces.
        if (!request.arguments.empty()) {
            request.arguments.push_back(L' ');
        }
        request.arguments += platform::win32::quote_argument(platform::win32::to_wide(argument));
    }
    request.standard_handles = platform::win32::StandardHandles::inherited;
    request.standard_input = stream_handle(files.input());
    request.standard_output = stream_handle(files.output());
    request.standard_error = stream_handle(files.error());
    const auto child = platform::win32::spawn(request);
    if (!child) {
        return std::unexpected(platform::system_error_text(static_cast<int>(child.error())));
    }
    return reinterpret_cast<std::intptr_t>(*child);
}

std::optional<int> RunningProgram::wait_for_exit(std::chrono::milliseconds limit) {
    if (handle_ == no_program) {
        return -1;
    }
    // INFINITE would wait without end, so the limit stops one below it, and a negative limit
    // becomes 0, which only asks whether the program has ended.
    const auto wait = static_cast<DWORD>(std::clamp<std::int64_t>(limit.count(), 0, INFINITE - 1));
    const DWORD waited = WaitForSingleObject(native(handle_), wait);
    // The handle stays open on a timeout, so the caller can wait again or call stop.
    if (waited == WAIT_TIMEOUT) {
        return std::nullopt;
    }
    DWORD code = 0;
    const bool known = waited == WAIT_OBJECT_0 && GetExitCodeProcess(native(handle_), &code) != 0;
    CloseHandle(native(handle_));
    handle_ = no_program;
    // A code above INT_MAX turns negative: 0xC0000005 comes back as -1073741819. A failed wait or
    // query gives -1, the same value as for no program.
    return known ? static_cast<int>(code) : -1;
}

std::uint64_t RunningProgram::id() const { return handle_ == no_program ? 0 : GetProcessId(native(handle_)); }

// Windows has no polite request to end a console program that another
// program can send without sharing its console, so this ends it at once.
void RunningProgram::stop() {
    if (handle_ == no_program) {
        return;
    }
    // TerminateProcess can return before the process is gone, so the wait below is needed to see
    // its end and close the handle.
    TerminateProcess(native(handle_), 1);
    static_cast<void>(wait_for_exit(std::chrono::milliseconds(stop_grace_ms)));
}

std::uint64_t RunningProgram::peak_resident_bytes() const {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(native(handle_), &counters, sizeof counters) == 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(counters.PeakWorkingSetSize);
}

std::uint64_t peak_resident_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) == 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(counters.PeakWorkingSetSize);
}

}  // namespace talus::testing
