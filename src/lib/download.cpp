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
#include "transfer_rate.hpp"

namespace talus {
namespace {

// The most one receive asks for; the file never passes through memory whole,
// only through the transfer pipeline's few buffers.
constexpr std::size_t transfer_block_size = 65'536;
constexpr auto report_interval = std::chrono::milliseconds(90);
// While nothing arrives the speed still falls on the page this often.
constexpr auto stall_report_interval = std::chrono::milliseconds(1000);

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::unexpected<std::string> disk_failure(const std::string& system_text) {
    return std::unexpected(std::string(disk_failure_text) + system_text);
}

// The connection broke off or stayed silent too long; what arrived stays in
// TALUS.part, unless a write failed on the way, which came first.
std::unexpected<std::string> lost(TransferPipeline& transfer) {
    if (auto drained = transfer.finish(); !drained) {
        return disk_failure(drained.error());
    }
    return failure(connection_lost_text);
}

}  // namespace

std::expected<FetchedRelease, std::string> download_release(const std::filesystem::path& game_folder,
                                                            std::string_view server_address,
                                                            std::optional<std::string_view> installed_version,
                                                            const DownloadReports& reports, const ReleaseKey& key,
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

    const auto length = request_file(*connection, items::game_file);
    if (!length) {
        return failure(no_build_text);
    }
    // The build was replaced between the two requests; nothing is written yet.
    if (*length != release.size) {
        return failure(build_changing_text);
    }
    if (reports.on_release) {
        reports.on_release(release);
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
    auto last_report = Clock::now();
    TransferRate rate(last_report);
    const auto report = [&](std::uint64_t received) {
        last_report = Clock::now();
        const double speed = rate.bytes_per_second(received, last_report);
        if (reports.on_progress) {
            reports.on_progress(ProgressReport{received, speed});
        }
    };
    std::uint64_t received = 0;
    auto last_byte = last_report;
    while (received < release.size) {
        const auto space = transfer.free_space();
        if (!space) {
            return disk_failure(space.error());
        }
        // Waits in steps so that a stall still reports (once there is a count
        // to report); the receive time-out counts from the last byte, as one
        // long receive call would.
        const auto next_report = last_report + stall_report_interval;
        const auto gives_up = last_byte + timeouts.receive;
        const auto wake = received > 0 ? std::min(next_report, gives_up) : gives_up;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
        const auto readable = connection->wait_readable(std::max(wait, std::chrono::milliseconds(0)));
        if (!readable) {
            return lost(transfer);
        }
        if (!*readable) {
            if (Clock::now() >= gives_up) {
                return lost(transfer);
            }
            if (received > 0 && Clock::now() >= next_report) {
                if (auto through = transfer.write_through(); !through) {
                    return disk_failure(through.error());
                }
                report(received);
            }
            continue;
        }
        const auto wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::min(space->size(), transfer_block_size), release.size - received));
        const auto got = connection->read_some(space->first(wanted));
        if (!got || *got == 0) {
            return lost(transfer);
        }
        transfer.commit(*got);
        received += *got;
        last_byte = Clock::now();

        if (last_byte - last_report > report_interval && received < release.size) {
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
