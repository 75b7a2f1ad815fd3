#include "server_process.hpp"

#include <algorithm>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "talus/build_settings.hpp"

namespace talus::testing {
namespace {
constexpr auto start_limit = std::chrono::seconds(10);
constexpr auto poll_interval = std::chrono::milliseconds(10);

// Starts the server with its own secrets' files, readable by their owner only
// as the server demands: the build's access token, and the account key the
// launcher is built with (a copy of the development one).
RunningProgram start_server(const TempFolder& folder, const std::filesystem::path& releases,
                            const std::vector<std::string>& extra_arguments) {
    const auto token_file = folder.path() / "access.token";
    write_text_file(token_file, std::string(settings::access_token) + "\n");
    const auto key_file = folder.path() / "account.key";
    std::filesystem::copy_file(std::filesystem::path(settings::dev_keys_folder) / "account.key", key_file);
    for (const auto& secret : {token_file, key_file}) {
        std::filesystem::permissions(secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    std::vector<std::string> arguments = {"--listen", "127.0.0.1:0", "--releases", releases.string(), "--token-file",
                                          token_file.string(), "--account-key", key_file.string(),
                                          // Accounts in its own folder, not the test's working folder.
                                          "--db", (folder.path() / "talus.sqlite3").string(), "--create-db"};
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    ProgramStreams streams;
    streams.error = folder.path() / "server.log";
    return RunningProgram::start(TALUS_SERVER_PROGRAM, arguments, streams).value();
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& releases, const std::vector<std::string>& extra_arguments)
    : program_(start_server(folder_, releases, extra_arguments)) {
    // The first log line names the port that the system chose.
    const std::regex port_line("listening on port ([0-9]+)");
    const auto deadline = std::chrono::steady_clock::now() + start_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        const std::string text = log();
        if (std::regex_search(text, match, port_line)) {
            address_ = "127.0.0.1:" + match[1].str();
            return;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    throw std::runtime_error("talus-server did not start: " + log());
}

std::string ServerProcess::log() const { return read_text_file(folder_.path() / "server.log"); }

std::string ServerProcess::wait_for_log_lines(std::size_t lines) const {
    const auto deadline = std::chrono::steady_clock::now() + start_limit;
    for (;;) {
        const std::string text = log();
        const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        if (count >= lines + 1 || std::chrono::steady_clock::now() >= deadline) {
            return text;
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

std::string ServerProcess::wait_for_log_text(std::string_view text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::string log_text = log();
        if (log_text.find(text) != std::string::npos || std::chrono::steady_clock::now() >= deadline) {
            return log_text;
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

}  // namespace talus::testing
