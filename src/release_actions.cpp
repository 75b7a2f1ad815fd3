#include "release_actions.hpp"

#include "src/lib/download.hpp"
#include "src/lib/release_check.hpp"
#include "src/lib/verify.hpp"

namespace talus::launcher {

void start_release_check(LauncherState& state) {
    state.release.checking = true;
    state.texts.game_status.clear();
    state.start_task([proxy = state.proxy, address = state.startup.server_address] {
        ReleaseCheck check = check_release(address);
        proxy.send(Checked{std::move(check.outcome), check.reached});
    });
}

void start_download(LauncherState& state) {
    state.release.downloading = true;
    state.release.downloaded_bytes = 0;
    state.release.download_speed = 0.0;
    state.texts.game_status.clear();
    std::optional<std::string> installed_version;
    if (state.release.installed) {
        installed_version = state.release.installed->version;
    }
    state.start_task([proxy = state.proxy, address = state.startup.server_address, folder = state.startup.game_folder,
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

void verify_files(LauncherState& state) {
    // Never while a download replaces the file being read.
    if (!state.release.installed || state.release.downloading) {
        state.texts.files_status = nothing_to_verify_text;
        return;
    }
    state.texts.files_status = verifying_text;
    state.start_task([proxy = state.proxy, folder = state.startup.game_folder, release = *state.release.installed,
                      file_changes = state.release.file_changes] {
        proxy.send(Verified{verify_installed(folder, release), file_changes});
    });
}

void apply_checked(LauncherState& state, Checked event) {
    // With overlapping checks the first result clears the flag.
    state.release.checking = false;
    state.release.online = event.reached;
    if (event.result) {
        state.release.latest = std::move(event.result->release);
    } else if (!state.release.installed) {
        // With a game installed a failed check is not worth a word: it still plays.
        state.texts.game_status = std::move(event.result.error());
    }
}

void apply_verified(LauncherState& state, const Verified& event) {
    // It read a file that has been replaced or removed since: no longer true.
    if (event.file_changes != state.release.file_changes) {
        return;
    }
    state.release.needs_repair = !event.ok;
    state.texts.files_status = event.ok ? verified_text : mismatch_text;
}

// The page's total and time left are those of what is arriving, also when
// a build was published after the last check.
void apply_download_begun(LauncherState& state, DownloadBegun event) {
    state.release.latest = std::move(event.release);
}

void apply_progress(LauncherState& state, const Progress& event) {
    state.release.downloaded_bytes = event.done;
    state.release.download_speed = event.speed;
}

void apply_installed(LauncherState& state, Installed event) {
    state.release.downloading = false;
    if (event.result) {
        state.release.installed = event.result->release;
        state.release.latest = std::move(event.result->release);
        state.release.needs_repair = false;
        state.release.online = true;
        // Whatever the settings tab said described the file now replaced.
        ++state.release.file_changes;
        state.texts.files_status.clear();
    } else {
        state.texts.game_status = std::move(event.result.error());
    }
}

}  // namespace talus::launcher
