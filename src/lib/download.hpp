#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "release.hpp"
#include "release_key.hpp"
#include "server_connection.hpp"

namespace talus {

inline constexpr std::string_view older_build_text = "на сервере сборка старее установленной";
inline constexpr std::string_view build_changing_text = "на сервере как раз меняют сборку, повтори через минуту";
inline constexpr std::string_view digest_mismatch_text = "скачанный файл не совпал с подписанным, установка отменена";
// Followed by the system's error text.
inline constexpr std::string_view disk_failure_text = "не пишется на диск: ";

// One progress report of a download.
struct ProgressReport {
    std::uint64_t received = 0;  // bytes of the game file received and written so far
    double speed = 0;            // bytes per second over the last few seconds
};

// Called on the downloading thread (when set): at most about every 90 ms while
// bytes arrive, at least once a second while none do (the same count with a
// falling speed), and always for the last block. Never called before the
// first block arrives.
using ProgressCallback = std::function<void(const ProgressReport&)>;

// What a download tells on its way, each on the downloading thread when set.
struct DownloadReports {
    // Once, before any progress: the build whose file is about to arrive, as
    // its signed description announces it. It may be newer than the one a
    // check saw.
    std::function<void(const Release&)> on_release{};
    ProgressCallback on_progress{};
};

// Installs, updates or repairs the game: fetches and verifies the current
// description, refuses a build older than `installed_version` (an equal one
// is a repair), downloads TALUS.exe into TALUS.part hashing each block,
// accepts it only when the digest is the signed one, and swaps it in. The
// receive time-out bounds a stall since the last byte.
// Blocking; for a background task. Every download starts from the first byte.
[[nodiscard]] std::expected<FetchedRelease, std::string> download_release(
    const std::filesystem::path& game_folder, std::string_view server_address,
    std::optional<std::string_view> installed_version, const DownloadReports& reports,
    const ReleaseKey& key = release_key(), const Timeouts& timeouts = {});

}  // namespace talus
