/*
 * Starts other programs through win32::spawn in three ways: as a child that can be waited for, as
 * one that is let go at once, and as one whose standard output is collected. The last two find the
 * program with system_program and pass it a quoted argument line, while the first takes a path and
 * no arguments. Whoever receives the process handle from spawn must close it, and the child runs
 * on regardless.
 */
#include "../process.hpp"

#include <windows.h>

#include <utility>

#include "../system_error.hpp"
#include "spawn.hpp"
#include "wide_text.hpp"

namespace talus::platform {
namespace {

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Resets the caller's handle as well, so a release or wait that follows another finds no_process
// and does nothing.
void close_process(std::intptr_t& handle) {
    if (handle != no_process) {
        CloseHandle(native(handle));
        handle = no_process;
    }
}

// Quotes each argument before joining, so a space inside one is not taken for the space between
// two.
std::wstring joined_arguments(std::span<const std::string> arguments) {
    std::wstring line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) {
            line.push_back(L' ');
        }
        line += win32::quote_argument(win32::to_wide(argument));
    }
    return line;
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                             const std::filesystem::path& working_folder) {
    // The full path as the application name: CreateProcessW then searches
    // nothing, and a relative path is resolved here, not in the child's folder.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(program, error);
    if (error) {
        return std::unexpected(system_error_text(ERROR_BAD_PATHNAME));
    }
    win32::SpawnRequest request;
    request.program = absolute;
    // Only a pointer is stored, so the caller's path has to outlive the spawn call below.
    request.working_folder = &working_folder;
    request.standard_handles = win32::StandardHandles::inherited;
    const auto child = win32::spawn(request);
    if (!child) {
        return std::unexpected(system_error_text(static_cast<int>(child.error())));
    }
    return ChildProcess(reinterpret_cast<std::intptr_t>(*child));
}

// Closing the handle leaves the process running.
void ChildProcess::release() { close_process(handle_); }

// Blocks without a time limit and drops the exit code.
void ChildProcess::wait() {
    if (handle_ != no_process) {
        static_cast<void>(win32::wait_for_exit(native(handle_)));
        close_process(handle_);
    }
}

std::expected<void, std::string> start_detached(std::string_view program, std::span<const std::string> arguments) {
    auto path = win32::system_program(win32::to_wide(program));
    if (!path) {
        return std::unexpected(path.error());
    }
    win32::SpawnRequest request;
    request.program = std::move(*path);
    request.arguments = joined_arguments(arguments);
    const auto child = win32::spawn(request);
    if (!child) {
        return std::unexpected(system_error_text(static_cast<int>(child.error())));
    }
    // Nothing to reap on Windows: the handle is all there is to release.
    CloseHandle(*child);
    return {};
}

// Output counts only when it is complete: a failed start, a nonzero exit code or more than limit
// bytes all give nullopt.
std::optional<std::string> run_for_output(std::string_view program, std::span<const std::string> arguments,
                                          std::size_t limit) {
    auto path = win32::system_program(win32::to_wide(program));
    if (!path) {
        return std::nullopt;
    }
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (CreatePipe(&read_end, &write_end, nullptr, 0) == 0) {
        return std::nullopt;
    }
    win32::SpawnRequest request;
    request.program = std::move(*path);
    request.arguments = joined_arguments(arguments);
    request.standard_output = write_end;
    request.creation_flags = CREATE_NO_WINDOW;
    const auto child = win32::spawn(request);
    // The child holds its own copy; ours must go so that the end is seen.
    CloseHandle(write_end);
    if (!child) {
        CloseHandle(read_end);
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    // Passing the limit ends the loop, which bounds memory to limit plus one buffer. With a limit
    // of 5000, two full reads make 8192 and reading stops. ReadFile also fails once the child's
    // end is closed, which is the normal finish.
    while (output.size() <= limit && ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
        output.append(buffer, got);
    }
    // Must come before the wait: a child still writing after the limit was passed would block on a
    // full pipe and never exit.
    CloseHandle(read_end);
    const auto code = win32::wait_for_exit(*child);
    CloseHandle(*child);
    if (output.size() > limit || !code || *code != 0) {
        return std::nullopt;
    }
    return output;
}

}  // namespace talus::platform
