#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program.hpp"
#include "temp_folder.hpp"
#include "text_file.hpp"

namespace talus::testing {

// The real talus-server (TALUS_SERVER_PROGRAM) on a free loopback port,
// serving `releases`, stopped on destruction. Its token file holds the
// build's access token, its account key file the development key; its log and
// its account database (created when missing) live in its own folder (extra
// arguments such as --db override).
class ServerProcess {
public:
    explicit ServerProcess(const std::filesystem::path& releases, const std::vector<std::string>& extra_arguments = {});

    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] std::uint64_t peak_resident_bytes() const { return program_.peak_resident_bytes(); }
    [[nodiscard]] std::string log() const;
    // Waits (bounded) until the log has at least `lines` lines after the start line.
    [[nodiscard]] std::string wait_for_log_lines(std::size_t lines) const;
    // Waits at most `limit` until the log holds `text`; the log as it then stands.
    [[nodiscard]] std::string wait_for_log_text(std::string_view text, std::chrono::milliseconds limit) const;

    // The process, for tests that signal or measure it.
    [[nodiscard]] std::uint64_t process_id() const { return program_.id(); }
    [[nodiscard]] std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
        return program_.wait_for_exit(limit);
    }

private:
    TempFolder folder_;  // before the program: it holds the program's files
    RunningProgram program_;
    std::string address_;
};

}  // namespace talus::testing
