#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "builds/change_watch.hpp"
#include "common/metrics.hpp"
#include "net/stream/answer_stream.hpp"
#include "net/stream/handled.hpp"
#include "platform/files.hpp"
#include "server/src/wire/message.hpp"

namespace talus::server {

// The name of the link that a publisher switches to the current build's
// folder; without it the releases folder itself holds the build's files.
inline constexpr std::string_view current_link_name = "current";

// One served file, open, with what identifies the version of it that is open.
struct BuildFile {
    platform::ReadFile file;
    std::uint64_t size = 0;
};

// One build as a connection sees it: the description and the game file of one
// folder, opened together. An open file outlives its name, so a connection
// keeps reading the build it started with whatever is published meanwhile.
struct Build {
    std::filesystem::path folder;
    std::string identity;  // what current() compares to find the build unchanged
    std::string version;   // as its description says, for the metrics; empty when unreadable
    BuildFile description;
    // The reply to "@latest" as read at opening, its length and bytes; empty
    // when the description is larger than a launcher reads (then sent from
    // the file).
    std::vector<std::uint8_t> description_reply;
    std::expected<BuildFile, std::string> game;  // a folder may hold no game file yet
};

// Finds the current build of a releases folder. The files are opened once
// per change, not per request, and shared by every connection that sees them;
// while nothing in the folders changes, a request finds its build without
// looking at the files. Safe from several threads.
class BuildCatalog {
public:
    explicit BuildCatalog(std::filesystem::path releases_folder) : releases_folder_(std::move(releases_folder)) {}

    // The build the releases folder offers now, or why there is none.
    [[nodiscard]] std::expected<std::shared_ptr<const Build>, std::string> current();

    // What an operator should hear at start when there is no build to serve;
    // nothing when there is.
    [[nodiscard]] std::string start_note();

private:
    // Looks at the files themselves, under the lock.
    [[nodiscard]] std::expected<std::shared_ptr<const Build>, std::string> look();

    std::filesystem::path releases_folder_;
    std::mutex mutex_;
    ChangeWatch watch_;
    // Set while a look is under way, so that no request takes the cached
    // build between the look's taking the queued changes and its end.
    std::atomic<bool> looking_ = false;
    // The build of the last look, under the lock: opened again only when
    // its files read differently.
    std::shared_ptr<const Build> last_;
    // The same for requests to take without the lock, while nothing has
    // changed since the look; none while a look is due.
    std::atomic<std::shared_ptr<const Build>> cached_;
};

// Serves the items of the current build: "@latest" is its description,
// "@TALUS.exe" its game file, each sent as a 4-byte little-endian length and
// the bytes. The build is chosen at a connection's "@latest", and that
// connection's "@TALUS.exe" comes from the same build, so a publish in
// between never gives a launcher a file its description does not name. A
// wrong token, another name or a missing file closes the connection without
// a reply.
class BuildService {
public:
    BuildService(BuildCatalog& catalog, std::string token, Metrics& metrics)
        : catalog_(catalog), token_(std::move(token)), metrics_(metrics) {}

    // `seen` is the connection's build: set at "@latest", used at "@TALUS.exe".
    [[nodiscard]] asio::awaitable<Handled> answer(AnswerStream& stream, const wire::FileRequest& request,
                                                  std::shared_ptr<const Build>& seen);

private:
    BuildCatalog& catalog_;
    std::string token_;
    Metrics& metrics_;
};

}  // namespace talus::server
