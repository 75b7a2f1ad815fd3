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
    double speed = 0;            // bytes per second since the transfer began
};

// Called on the downloading thread (when set): at most about every 90 ms, and always
// for the last block. Never called before the first block arrives.
using ProgressCallback = std::function<void(const ProgressReport&)>;

// Installs, updates or repairs the game: fetches and verifies the current
// description, refuses a build older than `installed_version` (an equal one
// is a repair), downloads TALUS.exe into TALUS.part hashing each block,
// accepts it only when the digest is the signed one, and swaps it in.
// Blocking; for a background task. Every download starts from the first byte.
[[nodiscard]] std::expected<FetchedRelease, std::string> download_release(
    const std::filesystem::path& game_folder, std::string_view server_address,
    std::optional<std::string_view> installed_version, const ProgressCallback& on_progress,
    const ReleaseKey& key = release_key(), const Timeouts& timeouts = {});

}  // namespace talus
