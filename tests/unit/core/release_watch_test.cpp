// The release watch: the loop's timer and the window coming back start a
// release check only while nothing is downloaded or checked. Time is passed
// in as the loop would pass it.
#include <gtest/gtest.h>

#include <algorithm>

#include "launcher_fixture.hpp"
#include "src/event_handler.hpp"

namespace {

using namespace std::chrono_literals;
using talus::launcher::LauncherHandler;
using talus::testing::LauncherFixture;
using talus::testing::release;

// One condition of the launcher when the timer fires or the window returns, and whether a release
// check must start from it. A running game does not hold a check back, while a download, a check
// under way or a page that is not ready does.
struct Idle {
    const char* name;
    bool page_ready;
    bool downloading;
    bool checking;
    bool running;
    // Means a new check. The row that already has one running says false here, although its
    // checking flag stays true.
    bool checks;
};

// The test of the minimised minute takes row 1 by its index as the idle state, so that row has to
// keep its place.
const Idle idle_cases[] = {
    {"before the page is ready", false, false, false, false, false},
    {"idle", true, false, false, false, true},
    {"while the game runs", true, false, false, true, true},
    {"while downloading", true, true, false, false, false},
    {"while a check runs", true, false, true, false, false},
};

// Both releases have the same version, so no update is waiting and only the flags of the row
// differ.
void prepare(LauncherFixture& fixture, const Idle& c) {
    fixture.state.release.installed = release("1");
    fixture.state.release.latest = release("1");
    fixture.state.watch.page_ready = c.page_ready;
    fixture.state.release.downloading = c.downloading;
    fixture.state.release.checking = c.checking;
    fixture.state.release.game_running = c.running;
}

TEST(ReleaseWatch, TheTimerChecksOnlyWhenIdle) {
    for (const Idle& c : idle_cases) {
        LauncherFixture fixture;
        prepare(fixture, c);
        LauncherHandler(fixture.state).handle_timer();
        // The flag is true afterwards either because the timer started a check or because the row
        // had set it before. The recorded task is not run, so nothing clears it again.
        EXPECT_EQ(fixture.state.release.checking, c.checks || c.checking) << c.name;
        // Published only when a check started; nothing is downloaded by itself.
        EXPECT_EQ(fixture.page.calls.size(), c.checks ? 1U : 0U) << c.name;
        EXPECT_EQ(fixture.state.release.downloading, c.downloading) << c.name;
    }
}

TEST(ReleaseWatch, TheWindowBackAfterAMinuteMinimisedChecks) {
    struct Case {
        const char* name;
        std::chrono::milliseconds minimised;
        bool checks;
    };
    const Case cases[] = {
        {"a moment", 2s, false},
        {"just under a minute", 59'999ms, false},
        {"a minute", 60s, true},
        {"an hour", 3600s, true},
    };
    // Lies 1000 hours past the clock's epoch, so it cannot be confused with a default time_point,
    // which is the epoch itself.
    const auto start = std::chrono::steady_clock::time_point{} + 1000h;
    for (const Case& c : cases) {
        LauncherFixture fixture;
        prepare(fixture, idle_cases[1]);
        LauncherHandler handler(fixture.state);
        // For "a minute" the window is minimised at 0 s, reported again at 30 s and back at 60 s.
        // Counted from the first report that is 60 s and starts a check; counted from the second
        // it would be 30 s and start none.
        handler.handle_window_resized(true, start);
        // The toolkit repeats the minimised state on other changes; the first one counts.
        handler.handle_window_resized(true, start + c.minimised / 2);
        handler.handle_window_resized(false, start + c.minimised);
        EXPECT_EQ(fixture.state.release.checking, c.checks) << c.name;
        const std::vector<std::string> window{"page-visible false", "page-visible false", "page-visible true"};
        // Has to be an assertion that ends the test: the comparison below reads three calls from
        // the list and would run past the end of a shorter one.
        ASSERT_EQ(fixture.page.calls.size(), window.size() + (c.checks ? 1 : 0)) << c.name;
        EXPECT_TRUE(std::equal(window.begin(), window.end(), fixture.page.calls.begin())) << c.name;
        if (c.checks) {
            EXPECT_TRUE(fixture.page.calls.back().starts_with("eval ")) << c.name;  // published
        }
    }
}

TEST(ReleaseWatch, TheWindowBackChecksOnlyWhenIdle) {
    const auto start = std::chrono::steady_clock::time_point{} + 1000h;
    for (const Idle& c : idle_cases) {
        LauncherFixture fixture;
        prepare(fixture, c);
        LauncherHandler handler(fixture.state);
        handler.handle_window_resized(true, start);
        // Five minutes are well over the one that is needed, so the flags of the row alone decide.
        handler.handle_window_resized(false, start + 5min);
        EXPECT_EQ(fixture.state.release.checking, c.checks || c.checking) << c.name;
        // A second return without a minimise in between checks nothing.
        fixture.state.release.checking = false;
        // Twenty minutes after the first minimise. If the first return had left that start time in
        // place, this one would count as a long absence and start a check in the idle rows.
        handler.handle_window_resized(false, start + 20min);
        EXPECT_FALSE(fixture.state.release.checking) << c.name;
    }
}

}  // namespace
