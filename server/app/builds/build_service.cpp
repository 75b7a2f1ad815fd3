#include "builds/build_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "platform/bytes.hpp"
#include "server/src/crypto/compare.hpp"
#include "server/src/items/items.hpp"

namespace talus::server {
namespace {

namespace fs = std::filesystem;

// The kinds and outcomes the metrics count.
constexpr std::string_view latest_kind = "latest";
constexpr std::string_view game_file_kind = "game_file";
constexpr std::string_view other_kind = "other_file";

Handled refused(std::string log, std::string_view kind, std::string_view outcome) {
    return {false, std::move(log), kind, outcome};
}

// The first `limit` bytes of a file, and one more when it has them.
std::vector<std::uint8_t> read_start(platform::ReadFile& file, std::size_t limit) {
    std::vector<std::uint8_t> bytes(limit + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = file.read_some(std::span(bytes).subspan(filled));
        if (!got || *got == 0) {
            break;
        }
        filled += *got;
    }
    bytes.resize(filled);
    return bytes;
}

// The description's version, read once per build: the JSON before the
// signature line.
std::string version_of(std::span<const std::uint8_t> description) {
    const auto end = std::find(description.begin(), description.end(), '\n');
    const auto json = nlohmann::json::parse(description.begin(), end, nullptr, false);
    if (!json.is_object() || !json.contains("version") || !json["version"].is_string()) {
        return {};
    }
    return json["version"].get<std::string>();
}

// The reply to "@latest", its length and bytes, when the bytes read are the
// whole file as opened; none when it is larger than any launcher reads.
std::vector<std::uint8_t> reply_of(std::span<const std::uint8_t> description, std::uint64_t size) {
    if (description.size() != size || size > items::max_description_size) {
        return {};
    }
    const auto length = items::encode_length(static_cast<std::uint32_t>(size));
    std::vector<std::uint8_t> reply(length.begin(), length.end());
    reply.insert(reply.end(), description.begin(), description.end());
    return reply;
}

// Device, inode, size and change time: a file renamed into place or written
// over in place reads differently.
std::string identity_of(const struct stat& status) {
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) +
           ":" + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

std::string path_identity(const fs::path& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) {
        return "-";
    }
    return identity_of(status);
}

std::string open_identity(const platform::ReadFile& file) {
    struct stat status{};
    if (::fstat(static_cast<int>(file.native_handle()), &status) != 0) {
        return "-";
    }
    return identity_of(status);
}

std::expected<BuildFile, std::string> open_file(const fs::path& path) {
    auto file = platform::ReadFile::open(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    const auto size = file->size();
    if (!size) {
        return std::unexpected(size.error());
    }
    if (*size > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected("larger than the reply's length can announce");
    }
    return BuildFile{std::move(*file), *size};
}

// The folder of the current build: the target of the `current` link, read
// once, or the releases folder itself when it holds the files directly.
fs::path current_folder(const fs::path& releases) {
    std::error_code error;
    const fs::path target = fs::read_symlink(releases / current_link_name, error);
    if (error) {
        return releases;
    }
    return target.is_absolute() ? target : releases / target;
}

}  // namespace

std::expected<std::shared_ptr<const Build>, std::string> BuildCatalog::current() {
    // In this order: a look that took the queued changes has set looking_ first.
    if (!watch_.changed() && !looking_) {
        if (auto cached = cached_.load()) {
            return cached;
        }
    }
    const std::lock_guard lock(mutex_);
    looking_ = true;
    auto build = look();
    looking_ = false;
    return build;
}

std::expected<std::shared_ptr<const Build>, std::string> BuildCatalog::look() {
    // The folders are watched before their files are looked at, so that a
    // change during the look shows at the next request. A link switched
    // between reading it and watching is read again.
    fs::path folder = current_folder(releases_folder_);
    constexpr int tries = 4;
    bool watched = false;
    for (int attempt = 0; attempt < tries && !watched; ++attempt) {
        // The build's own folder and the one holding the builds, for a
        // folder of it renamed or removed.
        std::vector<fs::path> folders{releases_folder_, folder};
        if (folder != releases_folder_) {
            folders.push_back(folder.parent_path());
        }
        watch_.watch(folders);
        const fs::path again = current_folder(releases_folder_);
        watched = again == folder;
        folder = again;
    }
    const fs::path description_path = folder / items::latest_file_name;
    const fs::path game_path = folder / items::game_file_name;
    const std::string identity =
        folder.string() + "|" + path_identity(description_path) + "|" + path_identity(game_path);
    // Until this look has found a build, requests look for themselves.
    cached_.store(nullptr);
    if (!last_ || last_->identity != identity) {
        last_ = nullptr;
        auto description = open_file(description_path);
        if (!description) {
            return std::unexpected(description.error());
        }
        auto game = open_file(game_path);
        // The identity of what is open: if a file changed between the look
        // and the open, the next look sees the difference and opens again.
        std::string opened = folder.string() + "|" + open_identity(description->file) + "|" +
                             (game ? open_identity(game->file) : std::string("-"));
        const auto start = read_start(description->file, items::max_description_size);
        std::string version = version_of(std::span(start).first(std::min(start.size(), items::max_description_size)));
        std::vector<std::uint8_t> reply = reply_of(start, description->size);
        last_ = std::make_shared<const Build>(Build{folder, std::move(opened), std::move(version),
                                                    std::move(*description), std::move(reply), std::move(game)});
    }
    if (watched) {
        cached_.store(last_);
    }
    return last_;
}

std::string BuildCatalog::start_note() {
    std::error_code error;
    if (!fs::is_directory(releases_folder_, error)) {
        return "no build to serve: the releases folder does not exist";
    }
    const auto build = current();
    if (!build) {
        return "no build to serve: the releases folder holds none (" + build.error() + ")";
    }
    return {};
}

asio::awaitable<Handled> BuildService::answer(AnswerStream& stream, const wire::FileRequest& request,
                                              std::shared_ptr<const Build>& seen) {
    const auto started = Clock::now();
    const bool wants_description = request.name == items::latest;
    const bool wants_game = request.name == items::game_file;
    // The client's name is logged and counted only when it is one we know.
    const std::string_view kind = wants_description ? latest_kind : wants_game ? game_file_kind : other_kind;
    // Constant time, so that the token cannot be found byte by byte; it is never logged.
    if (!crypto::constant_time_equal(bytes_of(request.token), bytes_of(token_))) {
        co_return refused("FileRequest with a wrong token", kind, "wrong_token");
    }
    if (!wants_description && !wants_game) {
        co_return refused("FileRequest for an unknown item", kind, "unknown_item");
    }
    const std::string item(request.name);
    if (wants_description || !seen) {
        auto build = catalog_.current();
        if (!build) {
            co_return refused(item + " not served: " + build.error(), kind, "no_build");
        }
        seen = std::move(*build);
    }
    // Held here too: the connection's build may change while this one is sent.
    const std::shared_ptr<const Build> build = seen;
    const BuildFile* served = &build->description;
    if (wants_game) {
        if (!build->game) {
            co_return refused(item + " not served: " + build->game.error(), kind, "no_build");
        }
        served = &*build->game;
    }
    stream.begin_answer();
    if (wants_description && !build->description_reply.empty()) {
        // Small and asked for by every launcher: from memory, in one send.
        if (auto sent = co_await stream.write(build->description_reply); !sent) {
            co_return refused(item + " failed: " + sent.error(), kind, "failed");
        }
        metrics_.build_served(build->version);
        co_return Handled{true,
                          item + " " + std::to_string(build->description_reply.size() - items::length_size) + " bytes",
                          kind, "served"};
    }
    const auto sent_before = stream.sent();
    const auto count_game_bytes = [&] {
        if (wants_game) {
            metrics_.game_file_sent(stream.sent() - sent_before - items::length_size);
        }
    };
    const auto length = items::encode_length(static_cast<std::uint32_t>(served->size));
    // An empty item has no bytes to carry its length out.
    const auto written = served->size > 0 ? co_await stream.write_before_file(length) : co_await stream.write(length);
    if (!written) {
        co_return refused(item + " failed: " + written.error(), kind, "failed");
    }
    if (wants_game) {
        metrics_.first_byte(std::chrono::duration<double>(Clock::now() - started).count());
    } else {
        metrics_.build_served(build->version);
    }
    if (auto sent = co_await stream.send_file(static_cast<int>(served->file.native_handle()), served->size); !sent) {
        count_game_bytes();
        co_return refused(item + " failed: " + sent.error(), kind, "failed");
    }
    count_game_bytes();
    co_return Handled{true, item + " " + std::to_string(served->size) + " bytes", kind, "served"};
}

}  // namespace talus::server
