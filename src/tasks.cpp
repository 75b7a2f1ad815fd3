#include "tasks.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "src/lib/download.hpp"
#include "src/lib/release_check.hpp"
#include "src/lib/verify.hpp"

namespace talus::launcher {
namespace {

constexpr std::string_view verified_text = "Все файлы на месте.";
constexpr std::string_view mismatch_text = "Файлы не совпали: на вкладке «Игра» нажми «Починить».";

}  // namespace

void start_task(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& failure) {
        // Without its thread a task's flag would never clear; nothing sound
        // can follow, so the launcher ends with the system's reason.
        std::fprintf(stderr, "%s\n", failure.what());
        std::fflush(stderr);
        std::_Exit(1);
    }
}

void start_release_check(LauncherState& state) {
    state.checking = true;
    state.message.clear();
    start_task([proxy = state.proxy, address = state.server_address] {
        ReleaseCheck check = check_release(address);
        proxy.send(Checked{std::move(check.outcome), check.reached});
    });
}

void start_download(LauncherState& state) {
    state.downloading = true;
    state.done = 0;
    state.speed = 0.0;
    state.message.clear();
    std::optional<std::string> installed_version;
    if (state.installed) {
        installed_version = state.installed->version;
    }
    start_task([proxy = state.proxy, address = state.server_address, folder = state.game_folder,
                installed_version = std::move(installed_version)] {
        const DownloadReports reports{
            .on_release = [&proxy](const Release& release) { proxy.send(DownloadBegun{release}); },
            .on_progress =
                [&proxy](const ProgressReport& report) { proxy.send(Progress{report.received, report.speed}); },
        };
        auto result = download_release(folder, address, installed_version, reports);
        proxy.send(Installed{std::move(result)});
    });
}

void start_verify(LauncherState& state, const Release& installed) {
    start_task(
        [proxy = state.proxy, folder = state.game_folder, release = installed, file_changes = state.file_changes] {
            proxy.send(Verified{verify_installed(folder, release), file_changes});
        });
}

void apply_checked(LauncherState& state, Checked event) {
    // With overlapping checks the first result clears the flag.
    state.checking = false;
    state.online = event.reached;
    if (event.result) {
        state.latest = std::move(event.result->release);
    } else if (!state.installed) {
        // With a game installed a failed check is not worth a word: it still plays.
        state.message = std::move(event.result.error());
    }
}

void apply_verified(LauncherState& state, const Verified& event) {
    // It read a file that has been replaced or removed since: no longer true.
    if (event.file_changes != state.file_changes) {
        return;
    }
    state.repair = !event.ok;
    state.verify = event.ok ? verified_text : mismatch_text;
}

// The page's total and time left are those of what is arriving, also when
// a build was published after the last check.
void apply_download_begun(LauncherState& state, DownloadBegun event) { state.latest = std::move(event.release); }

void apply_progress(LauncherState& state, const Progress& event) {
    state.done = event.done;
    state.speed = event.speed;
}

void apply_installed(LauncherState& state, Installed event) {
    state.downloading = false;
    if (event.result) {
        state.installed = event.result->release;
        state.latest = std::move(event.result->release);
        state.repair = false;
        state.online = true;
        // Whatever the settings tab said described the file now replaced.
        ++state.file_changes;
        state.verify.clear();
    } else {
        state.message = std::move(event.result.error());
    }
}

}  // namespace talus::launcher
