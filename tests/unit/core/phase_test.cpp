#include "src/phase.hpp"

#include <gtest/gtest.h>

#include "launcher_fixture.hpp"

namespace {

using talus::launcher::derive_phase;
using talus::launcher::phase_word;
using talus::testing::LauncherFixture;
using talus::testing::release;

struct PhaseCase {
    const char* name;
    bool running;
    bool downloading;
    const char* installed;  // version, or nullptr for none
    const char* latest;
    bool checking;
    bool repair;
    const char* phase;
};

// Every rule of the phase table in order, and the byte order of versions.
const PhaseCase phase_cases[] = {
    {"running wins over everything", true, true, "1", "2", true, true, "running"},
    {"downloading next", false, true, "1", "2", true, true, "downloading"},
    {"no latest, installed", false, false, "1", nullptr, true, true, "ready"},
    {"no latest, nothing installed, checking", false, false, nullptr, nullptr, true, false, "checking"},
    {"no latest, nothing installed", false, false, nullptr, nullptr, false, false, "offline"},
    {"repair counts only with latest", false, false, "1", nullptr, false, true, "ready"},
    {"latest, repair", false, false, "1", "1", false, true, "repair"},
    {"latest, repair even without installed", false, false, nullptr, "1", true, true, "repair"},
    {"latest, nothing installed, checking", false, false, nullptr, "1", true, false, "checking"},
    {"latest, nothing installed", false, false, nullptr, "1", false, false, "install"},
    {"newer latest", false, false, "2026.01.01.0900", "2026.01.02.0900", false, false, "update"},
    {"equal versions", false, false, "1.2", "1.2", false, false, "ready"},
    {"older latest", false, false, "1.3", "1.2", false, false, "ready"},
    {"bytes, not numbers: 1.2 after 1.10", false, false, "1.10", "1.2", false, false, "update"},
    {"bytes, not numbers: 0.10 before 0.9", false, false, "0.9", "0.10", false, false, "ready"},
    {"a prefix is older", false, false, "1.2", "1.2.1", false, false, "update"},
    {"the longer one is newer", false, false, "1.2.1", "1.2", false, false, "ready"},
    {"bytes compare unsigned", false, false, "z", "\xC3\xA9", false, false, "update"},
    {"checking does not matter once installed", false, false, "1", "2", true, false, "update"},
};

TEST(DerivePhase, FollowsTheTableInOrder) {
    for (const PhaseCase& c : phase_cases) {
        LauncherFixture fixture;
        auto& state = fixture.state;
        state.release.game_running = c.running;
        state.release.downloading = c.downloading;
        if (c.installed != nullptr) state.release.installed = release(c.installed);
        if (c.latest != nullptr) state.release.latest = release(c.latest);
        state.release.checking = c.checking;
        state.release.needs_repair = c.repair;
        EXPECT_EQ(phase_word(derive_phase(state)), c.phase) << c.name;
    }
}

}  // namespace
