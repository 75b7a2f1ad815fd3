#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_proxy.hpp"
#include "session_file.hpp"
#include "src/host/desktop.hpp"
#include "src/host/page_host.hpp"
#include "src/lib/release.hpp"
#include "tasks.hpp"

namespace talus::launcher {

// The launcher's own version, published to the page; read from nowhere.
inline constexpr std::string_view launcher_version = "0.1.0";

// Settings from start-up; they never change.
struct StartupSettings {
    std::filesystem::path game_folder{};
    std::string server_address{};
    std::filesystem::path session_file{};
    // Start-up always has one: the environment's, or else the build's.
    std::string account_key{};
};

// The game's release: what is installed, what the server offers, and the
// tasks between them.
struct ReleaseState {
    std::optional<Release> installed{};
    std::optional<Release> latest{};  // what the server last announced; never cleared
    // Whether the last check or download reached the server; unknown until one has finished.
    std::optional<bool> online{};

    std::uint64_t downloaded_bytes = 0;  // of the running or last download
    double download_speed = 0.0;         // bytes per second
    // Installs and uninstalls since start: a verification that began before
    // one of them read a file that is no longer there.
    std::uint64_t file_changes = 0;

    bool checking = false;
    // Each of these two is set only by the operation starting its task and
    // cleared only by that task's final event: one of each at a time.
    bool downloading = false;
    bool game_running = false;
    bool needs_repair = false;  // the last verification found the file different
};

// The player's account as this launcher holds it.
struct AccountState {
    std::optional<Session> session{};
    // A page's sign-in, registration or recovery is under way; like the two
    // task flags of the release, set only when it starts and cleared only by
    // its reply: one at a time.
    bool request_pending = false;
    std::uint32_t answers = 0;         // replies to page requests since start
    std::vector<std::string> codes{};  // backup codes to show, from the last sign-in
};

// The status lines the page shows, each in its own place.
struct PageTexts {
    // The game tab: errors of the release check, the download, the game's
    // start and the saving of the session.
    std::string game_status{};
    // The settings tab: the verification's progress and outcome, and the uninstall's.
    std::string files_status{};
    std::string account_error{};  // the account screens: why the last request failed
    std::string codes_note{};     // the codes screen: whether copying or saving them worked
};

// The release watch: nothing touches the network before the page's first
// "ready"; since when the window has been minimised, if it is.
struct WatchState {
    bool page_ready = false;
    std::optional<std::chrono::steady_clock::time_point> minimized_since{};
};

// Everything the launcher knows. Main thread only: the handlers of page
// actions and task results change it, and after every event it is
// published whole. Tasks get copies of what they need, never the record.
struct LauncherState {
    // The ways out: to the main loop, the window and web view, the desktop,
    // and new tasks.
    EventProxy proxy;
    host::PageHost& page;
    host::Desktop& desktop;
    TaskStarter start_task;

    StartupSettings startup;
    ReleaseState release{};
    AccountState account{};
    PageTexts texts{};
    WatchState watch{};
};

}  // namespace talus::launcher
