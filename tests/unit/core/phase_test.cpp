/*
 * Checks how the release flags and the two versions come down to the one phase word the page
 * shows. Each row is copied into a fresh launcher state, derive_phase picks the phase and
 * phase_word gives its text. The first rule that fits wins: a running game, then a download, then
 * the case of no known latest release, then repair, and last the comparison of the installed
 * version with the latest.
 */
#include "src/phase.hpp"

#include <gtest/gtest.h>

#include "launcher_fixture.hpp"

namespace {

using talus::launcher::derive_phase;
using talus::launcher::phase_word;
using talus::testing::LauncherFixture;
using talus::testing::release;

// A row names what it sets; the rest is false or absent.
struct PhaseCase {
    const char* name;
    const char* installed = nullptr;  // version, or nullptr for none
    const char* latest = nullptr;
    bool game_running = false;
    bool downloading = false;
    // Decides the phase only while nothing is installed and no earlier rule has matched; with a
    // release installed it changes nothing.
    bool checking = false;
    bool needs_repair = false;
    const char* phase;
};

// Every rule of the phase table in order, and the byte order of versions.
const PhaseCase phase_cases[] = {
    {.name = "running wins over everything",
     .installed = "1",
     .latest = "2",
     .game_running = true,
     .downloading = true,
     .checking = true,
     .needs_repair = true,
     .phase = "running"},
    {.name = "downloading next",
     .installed = "1",
     .latest = "2",
     .downloading = true,
     .checking = true,
     .needs_repair = true,
     .phase = "downloading"},
    {.name = "no latest, installed", .installed = "1", .checking = true, .needs_repair = true, .phase = "ready"},
    {.name = "no latest, nothing installed, checking", .checking = true, .phase = "checking"},
    {.name = "no latest, nothing installed", .phase = "offline"},
    {.name = "repair counts only with latest", .installed = "1", .needs_repair = true, .phase = "ready"},
    {.name = "latest, repair", .installed = "1", .latest = "1", .needs_repair = true, .phase = "repair"},
    {.name = "latest, repair even without installed",
     .latest = "1",
     .checking = true,
     .needs_repair = true,
     .phase = "repair"},
    {.name = "latest, nothing installed, checking", .latest = "1", .checking = true, .phase = "checking"},
    {.name = "latest, nothing installed", .latest = "1", .phase = "install"},
    {.name = "newer latest", .installed = "2026.01.01.0900", .latest = "2026.01.02.0900", .phase = "update"},
    {.name = "equal versions", .installed = "1.2", .latest = "1.2", .phase = "ready"},
    {.name = "older latest", .installed = "1.3", .latest = "1.2", .phase = "ready"},
    {.name = "bytes, not numbers: 1.2 after 1.10", .installed = "1.10", .latest = "1.2", .phase = "update"},
    {.name = "bytes, not numbers: 0.10 before 0.9", .installed = "0.9", .latest = "0.10", .phase = "ready"},
    {.name = "a prefix is older", .installed = "1.2", .latest = "1.2.1", .phase = "update"},
    {.name = "the longer one is newer", .installed = "1.2.1", .latest = "1.2", .phase = "ready"},
    {.name = "bytes compare unsigned", .installed = "z", .latest = "\xC3\xA9", .phase = "update"},
    {.name = "checking does not matter once installed",
     .installed = "1",
     .latest = "2",
     .checking = true,
     .phase = "update"},
};

TEST(DerivePhase, FollowsTheTableInOrder) {
    for (const PhaseCase& c : phase_cases) {
        LauncherFixture fixture;
        auto& state = fixture.state;
        state.release.game_running = c.game_running;
        state.release.downloading = c.downloading;
        // A null pointer leaves the optional empty, which is not the same as a release with an
        // empty version. Size and hash are alike for both releases, so only the versions can make
        // a difference.
        if (c.installed != nullptr) state.release.installed = release(c.installed);
        if (c.latest != nullptr) state.release.latest = release(c.latest);
        state.release.checking = c.checking;
        state.release.needs_repair = c.needs_repair;
        // Versions compare byte by byte. For installed "1.10" and latest "1.2" the third byte
        // decides, '1' before '2', so the latest is newer and the phase is "update". Dated
        // versions such as "2026.01.02.0900" sort by time because their parts are padded with
        // zeros. In the row with "z", 0x7A is below 0xC3 only as unsigned bytes; as signed ones
        // 0xC3 would be negative and the phase "ready".
        EXPECT_EQ(phase_word(derive_phase(state)), c.phase) << c.name;
    }
}

}  // namespace
