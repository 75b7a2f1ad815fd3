#include "build_service.hpp"

#include "platform/bytes.hpp"
#include "server/src/crypto/compare.hpp"
#include "server/src/items/items.hpp"

#include <sys/stat.h>

#include <limits>
#include <system_error>

namespace talus::server {
namespace {

namespace fs = std::filesystem;

Handled refused(std::string log) { return {false, std::move(log)}; }

// Device, inode, size and change time: a file renamed into place or written
// over in place reads differently.
std::string identity_of(const struct stat& status) {
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) +
           ":" + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

std::string path_identity(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return "-";
    }
    return identity_of(status);
}

std::string open_identity(const platform::ReadFile& file) {
    struct stat status {};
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
    const fs::path folder = current_folder(releases_folder_);
    const fs::path description_path = folder / items::latest_file_name;
    const fs::path game_path = folder / items::game_file_name;
    const std::string identity = folder.string() + "|" + path_identity(description_path) + "|" + path_identity(game_path);
    {
        const std::lock_guard lock(mutex_);
        if (cached_ && cached_->identity == identity) {
            return cached_;
        }
    }
    auto description = open_file(description_path);
    if (!description) {
        return std::unexpected(description.error());
    }
    auto game = open_file(game_path);
    // The identity of what is open: if a file changed between the look and
    // the open, the next request sees the difference and opens again.
    std::string opened = folder.string() + "|" + open_identity(description->file) + "|" +
                         (game ? open_identity(game->file) : std::string("-"));
    auto build = std::make_shared<const Build>(
        Build{folder, std::move(opened), std::move(*description), std::move(game)});
    const std::lock_guard lock(mutex_);
    cached_ = build;
    return build;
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
    // Constant time, so that the token cannot be found byte by byte; it is never logged.
    if (!crypto::constant_time_equal(bytes_of(request.token), bytes_of(token_))) {
        co_return refused("FileRequest with a wrong token");
    }
    // The client's name is logged only when it is one we know.
    const bool wants_description = request.name == items::latest;
    if (!wants_description && request.name != items::game_file) {
        co_return refused("FileRequest for an unknown item");
    }
    const std::string item(request.name);
    if (wants_description || !seen) {
        auto build = catalog_.current();
        if (!build) {
            co_return refused(item + " not served: " + build.error());
        }
        seen = std::move(*build);
    }
    // Held here too: the connection's build may change while this one is sent.
    const std::shared_ptr<const Build> build = seen;
    const BuildFile* served = &build->description;
    if (!wants_description) {
        if (!build->game) {
            co_return refused(item + " not served: " + build->game.error());
        }
        served = &*build->game;
    }
    stream.begin_answer();
    const auto length = items::encode_length(static_cast<std::uint32_t>(served->size));
    if (auto sent = co_await stream.write(length); !sent) {
        co_return refused(item + " failed: " + sent.error());
    }
    if (auto sent = co_await stream.send_file(static_cast<int>(served->file.native_handle()), served->size); !sent) {
        co_return refused(item + " failed: " + sent.error());
    }
    co_return Handled{true, item + " " + std::to_string(served->size) + " bytes"};
}

}  // namespace talus::server
