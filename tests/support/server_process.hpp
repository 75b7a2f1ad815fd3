#pragma once

#include "temp_folder.hpp"
#include "text_file.hpp"

#include "platform/program.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talus::testing {

// The real talus-server (TALUS_SERVER_PROGRAM) on a free loopback port,
// serving `releases`, stopped on destruction. Its token file holds the
// build's access token, its account key file the development key; its log and
// its account database (created when missing) live in its own folder (extra
// arguments such as --db override).
class ServerProcess {
public:
    explicit ServerProcess(std::filesystem::path releases, std::vector<std::string> extra_arguments = {});

    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] std::string log() const;
    // Waits (bounded) until the log has at least `lines` lines after the start line.
    [[nodiscard]] std::string wait_for_log_lines(std::size_t lines) const;

private:
    TempFolder folder_;
    std::optional<platform::RunningProgram> program_;
    std::string address_;
};

}  // namespace talus::testing
