#pragma once

// CreateProcessW as the Win32 seam uses it; internal to platform/win32 and to the
// tests' RunningProgram (tests/support/win32/program.cpp).

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace talus::platform::win32 {

// One argument quoted by the usual rules of the Windows command line (those
// of CommandLineToArgvW): as it is unless it is empty or holds a space, a tab,
// a line break or a quotation mark; otherwise in quotation marks, with the
// marks and the backslashes before them escaped.
[[nodiscard]] std::wstring quote_argument(std::wstring_view argument);

// A program the launcher starts by name (explorer, clip): looked up in the
// system folder, then in the Windows folder, never in the current folder or
// on PATH, where anybody could have put a program of that name. The error is
// the system's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> system_program(std::wstring_view name);

enum class StandardHandles {
    none,       // the child gets no handle of ours at all
    inherited,  // this process's standard input, output and error
};

struct SpawnRequest {
    std::filesystem::path program;                          // the full path: CreateProcessW does no search
    std::wstring arguments;                                 // after the quoted program, exactly as given
    const std::filesystem::path* working_folder = nullptr;  // nullptr: the current one
    StandardHandles standard_handles = StandardHandles::none;
    HANDLE standard_input = nullptr;   // replaces standard input (the standard handles are then inherited)
    HANDLE standard_output = nullptr;  // replaces standard output (likewise)
    HANDLE standard_error = nullptr;   // replaces standard error (likewise)
    DWORD creation_flags = 0;
};

// Starts the program with this process's environment. Only the standard
// handles asked for reach the child, through an explicit handle list, so that
// no socket or file of another thread leaks into it. Returns the process
// handle (the thread handle is closed) or the GetLastError code.
[[nodiscard]] std::expected<HANDLE, DWORD> spawn(const SpawnRequest& request);

// Waits for the process without a time limit; its exit code, or nothing when
// the wait failed. The handle stays open.
[[nodiscard]] std::expected<DWORD, DWORD> wait_for_exit(HANDLE process);

}  // namespace talus::platform::win32
