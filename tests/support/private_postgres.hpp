#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "temp_folder.hpp"

namespace talus::testing {

// A private PostgreSQL cluster (scripts/postgres.sh, TALUS_POSTGRES_SCRIPT)
// in `folder`, which its unprivileged owner must be able to reach: a folder
// under the build folder, not the system's temporary one. Created empty and
// started on construction, stopped by its process id and removed on
// destruction, so that none outlives its test.
class PrivatePostgres {
public:
    // Throws when the cluster does not start, with the script's own words.
    explicit PrivatePostgres(std::filesystem::path folder);
    PrivatePostgres(const PrivatePostgres&) = delete;
    PrivatePostgres& operator=(const PrivatePostgres&) = delete;
    ~PrivatePostgres();

    // The connection URI for --db (its password is in a file it names).
    [[nodiscard]] const std::string& uri() const { return uri_; }
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

    // An outage and its end: the server stops (data kept) and starts again.
    [[nodiscard]] std::expected<void, std::string> stop();
    [[nodiscard]] std::expected<void, std::string> start();

    // The server's own process (its sessions are its children), or 0 while it is stopped.
    [[nodiscard]] std::uint64_t process_id() const;

private:
    // Runs the script with `command` on the folder; its standard output.
    [[nodiscard]] std::expected<std::string, std::string> run_script(const std::string& command) const;

    std::filesystem::path folder_;
    TempFolder outputs_;  // the script's output and errors, outside the cluster's folder
    std::string uri_;
};

}  // namespace talus::testing
