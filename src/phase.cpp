/*
 * Reduces the release record to one phase and names that phase for the page. The order of the
 * tests is the rule: a running game hides a download, and a download hides everything below it.
 * Versions are compared only when both releases are known and no repair is due.
 */
#include "phase.hpp"

namespace talus::launcher {

Phase derive_phase(const LauncherState& state) {
    const ReleaseState& release = state.release;
    if (release.game_running) {
        return Phase::running;
    }
    if (release.downloading) {
        return Phase::downloading;
    }
    if (!release.latest) {
        // Without a word from the server an installed game is playable as it is.
        if (release.installed) {
            return Phase::ready;
        }
        return release.checking ? Phase::checking : Phase::offline;
    }
    if (release.needs_repair) {
        return Phase::repair;
    }
    if (!release.installed) {
        return release.checking ? Phase::checking : Phase::install;
    }
    // An installed version equal to or newer than the latest is ready, so a downgrade is not
    // offered.
    return std::is_lt(compare_versions(release.installed->version, release.latest->version)) ? Phase::update
                                                                                             : Phase::ready;
}

std::string_view phase_word(Phase phase) {
    switch (phase) {
        case Phase::checking:
            return "checking";
        case Phase::install:
            return "install";
        case Phase::update:
            return "update";
        case Phase::repair:
            return "repair";
        case Phase::ready:
            return "ready";
        case Phase::offline:
            return "offline";
        case Phase::downloading:
            return "downloading";
        case Phase::running:
            return "running";
    }
    // Reached only by a value outside the enumerators.
    return "offline";
}

}  // namespace talus::launcher
