#include "phase.hpp"

namespace talus::launcher {

Phase derive_phase(const LauncherState& state) {
    if (state.running) {
        return Phase::running;
    }
    if (state.downloading) {
        return Phase::downloading;
    }
    if (!state.latest) {
        // Without a word from the server an installed game is playable as it is.
        if (state.installed) {
            return Phase::ready;
        }
        return state.checking ? Phase::checking : Phase::offline;
    }
    if (state.repair) {
        return Phase::repair;
    }
    if (!state.installed) {
        return state.checking ? Phase::checking : Phase::install;
    }
    return std::is_lt(compare_versions(state.installed->version, state.latest->version)) ? Phase::update : Phase::ready;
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
    return "offline";
}

}  // namespace talus::launcher
