#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_proxy.hpp"
#include "src/host/desktop.hpp"
#include "src/host/page_host.hpp"
#include "src/lib/release.hpp"

namespace talus::launcher {

// The launcher's own version, published to the page; read from nowhere.
inline constexpr std::string_view launcher_version = "0.1.0";

// Everything the launcher knows. Main thread only: the handlers of page
// actions and task results change it, and after every event it is
// published whole. Tasks get copies of what they need, never the record.
struct LauncherState {
    EventProxy proxy;
    host::PageHost& page;
    host::Desktop& desktop;

    // Settings from start-up; they never change.
    std::filesystem::path game_folder{};
    std::string server_address{};
    std::filesystem::path session_file{};
    std::optional<std::string> account_key{};

    // Texts for the page: game tab, settings tab, account screens.
    std::string message{};
    std::string verify{};
    std::string error{};
    std::vector<std::string> codes{};
    std::string note{};

    std::optional<Release> installed{};
    std::optional<Release> latest{};  // what the server last announced; never cleared

    // The session: both present or both absent.
    std::optional<std::string> nick{};
    std::optional<std::string> ticket{};

    std::uint64_t done = 0;     // bytes of the running or last download
    double speed = 0.0;         // bytes per second
    std::uint32_t answers = 0;  // account replies to page requests since start
    // Installs and uninstalls since start: a verification that began before
    // one of them read a file that is no longer there.
    std::uint64_t file_changes = 0;

    bool checking = false;
    // Each of these three is set only by the operation starting its task and
    // cleared only by that task's final event: one of each at a time.
    bool downloading = false;
    bool running = false;
    bool busy = false;
    bool repair = false;  // the last verification found the file different

    std::optional<bool> online{};  // unknown until a check or download has finished

    // The release watch: nothing touches the network before the page's
    // first "ready"; since when the window has been minimised, if it is.
    bool page_ready = false;
    std::optional<std::chrono::steady_clock::time_point> minimized_since{};
};

}  // namespace talus::launcher
