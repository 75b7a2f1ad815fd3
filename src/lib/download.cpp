#include "download.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "game_files.hpp"
#include "install.hpp"
#include "platform/files.hpp"
#include "release_description.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/sha256.hpp"
#include "server/src/items/items.hpp"

namespace talus {
namespace {

// One buffer per download; the file never passes through memory whole.
constexpr std::size_t transfer_block_size = 65'536;
constexpr auto report_interval = std::chrono::milliseconds(90);
constexpr double shortest_elapsed_seconds = 0.001;

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::unexpected<std::string> disk_failure(const std::string& system_text) {
    return std::unexpected(std::string(disk_failure_text) + system_text);
}

}  // namespace

std::expected<FetchedRelease, std::string> download_release(const std::filesystem::path& game_folder,
                                                            std::string_view server_address,
                                                            std::optional<std::string_view> installed_version,
                                                            const ProgressCallback& on_progress, const ReleaseKey& key,
                                                            const Timeouts& timeouts) {
    using Clock = std::chrono::steady_clock;

    if (auto created = platform::create_folders(game_folder); !created) {
        return disk_failure(created.error());
    }
    auto connection = connect_server(server_address, timeouts);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    auto fetched = fetch_release(*connection, key);
    if (!fetched) {
        return std::unexpected(fetched.error());
    }
    const Release& release = fetched->release;
    // An equal version passes: that is how a repair downloads the same build again.
    if (installed_version && compare_versions(release.version, *installed_version) < 0) {
        return failure(older_build_text);
    }

    const auto transfer_start = Clock::now();
    auto report_start = transfer_start;
    const auto length = request_file(*connection, items::game_file);
    if (!length) {
        return failure(no_build_text);
    }
    // The build was replaced between the two requests; nothing is written yet.
    if (*length != release.size) {
        return failure(build_changing_text);
    }

    const auto part_path = game_folder / part_file_name;
    auto part = platform::WriteFile::create(part_path);
    if (!part) {
        return disk_failure(part.error());
    }
    crypto::Sha256 hash;
    std::vector<std::uint8_t> buffer(transfer_block_size);
    std::uint64_t received = 0;
    while (received < release.size) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), release.size - received));
        const auto got = connection->read_some(std::span(buffer).first(wanted));
        // An error, the 20 s receive time-out, or the server closing: TALUS.part keeps what arrived.
        if (!got || *got == 0) {
            return failure(connection_lost_text);
        }
        const auto block = std::span(buffer).first(*got);
        hash.update(block);
        if (auto written = part->write_all(block); !written) {
            return disk_failure(written.error());
        }
        received += *got;

        const auto now = Clock::now();
        if (now - report_start > report_interval || received == release.size) {
            report_start = now;
            const double elapsed =
                std::max(std::chrono::duration<double>(now - transfer_start).count(), shortest_elapsed_seconds);
            if (on_progress) {
                on_progress(ProgressReport{received, static_cast<double>(received) / elapsed});
            }
        }
    }
    // Durable before the digest decides and the file moves into place.
    if (auto flushed = part->flush(); !flushed) {
        return disk_failure(flushed.error());
    }
    if (crypto::hex_encode(hash.finish()) != release.sha256) {
        part->close();
        (void)platform::delete_file(part_path);
        return failure(digest_mismatch_text);
    }
    part->close();
    if (auto installed = install_release(game_folder, part_path, fetched->description); !installed) {
        return disk_failure(installed.error());
    }
    return std::move(*fetched);
}

}  // namespace talus
