#include "download.hpp"

#include <algorithm>
#include <chrono>

#include "game_files.hpp"
#include "install.hpp"
#include "platform/files.hpp"
#include "release_description.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/items/items.hpp"
#include "transfer_pipeline.hpp"

namespace talus {
namespace {

// The most one receive asks for; the file never passes through memory whole,
// only through the transfer pipeline's few buffers.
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
    // Blocks are written and hashed on the pipeline's threads while the next
    // ones arrive; before a report the file catches up, so that the report
    // counts bytes received and written.
    TransferPipeline transfer(*part);
    const auto report = [&](std::uint64_t received) {
        report_start = Clock::now();
        const double elapsed =
            std::max(std::chrono::duration<double>(report_start - transfer_start).count(), shortest_elapsed_seconds);
        if (on_progress) {
            on_progress(ProgressReport{received, static_cast<double>(received) / elapsed});
        }
    };
    std::uint64_t received = 0;
    while (received < release.size) {
        const auto space = transfer.free_space();
        if (!space) {
            return disk_failure(space.error());
        }
        const auto wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::min(space->size(), transfer_block_size), release.size - received));
        const auto got = connection->read_some(space->first(wanted));
        // An error, the 20 s receive time-out, or the server closing: TALUS.part keeps what arrived,
        // unless a write failed on the way, which came first.
        if (!got || *got == 0) {
            if (auto drained = transfer.finish(); !drained) {
                return disk_failure(drained.error());
            }
            return failure(connection_lost_text);
        }
        transfer.commit(*got);
        received += *got;

        if (Clock::now() - report_start > report_interval && received < release.size) {
            if (auto through = transfer.write_through(); !through) {
                return disk_failure(through.error());
            }
            report(received);
        }
    }
    const auto digest = transfer.finish();
    if (!digest) {
        return disk_failure(digest.error());
    }
    // Always a report for the last block, once it is in the file.
    if (received > 0) {
        report(received);
    }
    // Durable before the digest decides and the file moves into place.
    if (auto flushed = transfer.flush(); !flushed) {
        return disk_failure(flushed.error());
    }
    if (crypto::hex_encode(*digest) != release.sha256) {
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
