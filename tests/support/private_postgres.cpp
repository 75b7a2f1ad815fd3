#include "private_postgres.hpp"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "program.hpp"
#include "text_file.hpp"

namespace talus::testing {
namespace {

// The script's own waits are bounded (10 s to start, 30 s to stop); a first
// start also runs initdb.
constexpr auto script_limit = std::chrono::seconds(90);

std::string without_final_line_feeds(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace

PrivatePostgres::PrivatePostgres(std::filesystem::path folder) : folder_(std::move(folder)) {
    // A cluster left by a run that was killed is stopped and its data
    // dropped: every owner starts from an empty database.
    if (std::filesystem::exists(folder_)) {
        static_cast<void>(run_script("stop"));
        std::filesystem::remove_all(folder_);
    }
    auto started = run_script("start");
    if (!started) {
        throw std::runtime_error(
            "scripts/postgres.sh start failed (scripts/install-deps.sh cluster installs "
            "PostgreSQL): " +
            started.error());
    }
    uri_ = std::move(*started);
}

PrivatePostgres::~PrivatePostgres() {
    static_cast<void>(run_script("stop"));
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::expected<void, std::string> PrivatePostgres::stop() {
    auto stopped = run_script("stop");
    if (!stopped) {
        return std::unexpected(stopped.error());
    }
    return {};
}

std::expected<void, std::string> PrivatePostgres::start() {
    auto started = run_script("start");
    if (!started) {
        return std::unexpected(started.error());
    }
    if (*started != uri_) {
        return std::unexpected("the restarted cluster gave another URI: " + *started);
    }
    return {};
}

std::uint64_t PrivatePostgres::process_id() const {
    const std::string recorded = read_text_file(folder_ / "postgres.pid");
    return recorded.empty() ? 0 : std::stoull(recorded);
}

std::expected<std::string, std::string> PrivatePostgres::run_script(const std::string& command) const {
    const std::vector<std::string> arguments = {command, folder_.string()};
    ProgramStreams streams;
    streams.output = outputs_.path() / (command + ".out");
    streams.error = outputs_.path() / (command + ".err");
    auto script = RunningProgram::start(TALUS_POSTGRES_SCRIPT, arguments, streams);
    if (!script) {
        return std::unexpected(script.error());
    }
    const auto status = script->wait_for_exit(script_limit);
    if (status != 0) {
        const std::string errors = without_final_line_feeds(read_text_file(streams.error));
        return std::unexpected(status ? "exit status " + std::to_string(*status) + ": " + errors
                                      : "did not end within 90 s: " + errors);
    }
    return without_final_line_feeds(read_text_file(streams.output));
}

}  // namespace talus::testing
