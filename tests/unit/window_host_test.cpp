// What every window host decides the same way: which addresses the web view
// may load, where the window goes on the primary monitor, and when a failing
// page is loaded again.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "src/host/navigation_rule.hpp"
#include "src/host/page_recovery.hpp"
#include "src/host/window_placement.hpp"

namespace {

using std::chrono::seconds;
using talus::host::centred_position;
using talus::host::navigation_allowed;
using talus::host::PageRecovery;

constexpr std::string_view origin = "http://ui.localhost:41234/";

TEST(NavigationRule, OnlyThePagesOwnOriginLoads) {
    struct Case {
        std::string_view address;
        bool allowed;
    };
    constexpr Case cases[] = {
        {"http://ui.localhost:41234/index.html", true},
        {"http://ui.localhost:41234/index.html#news", true},
        {"http://ui.localhost:41234/", true},
        // A port that merely starts like the page's.
        {"http://ui.localhost:412345/index.html", false},
        {"http://ui.localhost:4123/index.html", false},
        // Look-alike hosts and other sites would inherit window.ipc.
        {"http://ui.localhost.example/index.html", false},
        {"http://ui.example.com:41234/", false},
        {"https://ui.localhost:41234/index.html", false},
        {"http://UI.localhost:41234/index.html", false},
        // A file dropped onto the page, and other schemes.
        {"file:///home/player/picture.png", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(navigation_allowed(c.address, origin), c.allowed) << c.address;
    }
}

TEST(NavigationRule, WithoutAnOriginNothingLoads) {
    EXPECT_FALSE(navigation_allowed("http://ui.localhost:41234/index.html", ""));
}

TEST(WindowPlacement, CentresAndRoundsDownAndPinsLargeWindows) {
    struct Case {
        talus::host::Size monitor;
        talus::host::Size window;
        int x;
        int y;
    };
    constexpr Case cases[] = {
        {{1920, 1080}, {1180, 720}, 370, 180},
        // 150 % scaling: the same window in physical pixels.
        {{2880, 1620}, {1770, 1080}, 555, 270},
        // Odd differences are halved downwards.
        {{1181, 721}, {1180, 720}, 0, 0},
        {{1183, 723}, {1180, 720}, 1, 1},
        // Larger than the monitor, in one direction or both.
        {{1024, 768}, {1180, 720}, 0, 24},
        {{1280, 600}, {1180, 720}, 50, 0},
        {{800, 600}, {1180, 720}, 0, 0},
        // A monitor whose size could not be read counts as 0 x 0.
        {{0, 0}, {1180, 720}, 0, 0},
    };
    for (const Case& c : cases) {
        const auto corner = centred_position(c.monitor, c.window);
        EXPECT_EQ(corner.x, c.x) << c.monitor.width << "x" << c.monitor.height;
        EXPECT_EQ(corner.y, c.y) << c.monitor.width << "x" << c.monitor.height;
    }
}

// Seconds since an arbitrary start, as the host's clock would read them.
PageRecovery::Clock::time_point at(double s) {
    return PageRecovery::Clock::time_point{} +
           std::chrono::duration_cast<PageRecovery::Clock::duration>(std::chrono::duration<double>(s));
}

TEST(PageRecovery, EndsTheProcessOnlyWhenAPingGoesUnansweredForTheWholeLimit) {
    static_assert(PageRecovery::unresponsive_limit == seconds(8));
    PageRecovery recovery;
    EXPECT_FALSE(recovery.waiting());
    EXPECT_FALSE(recovery.should_end_process(at(100))) << "not pinged";
    recovery.ping_sent(at(100));
    EXPECT_TRUE(recovery.waiting());
    // Pinged again while the first ping is unanswered: the first one counts.
    recovery.ping_sent(at(105));
    EXPECT_FALSE(recovery.should_end_process(at(107.9)));
    EXPECT_TRUE(recovery.should_end_process(at(108)));

    // An answer settles the ping; the next one counts from its own time.
    recovery.stop_waiting();
    EXPECT_FALSE(recovery.waiting());
    EXPECT_FALSE(recovery.should_end_process(at(120)));
    recovery.ping_sent(at(121));
    EXPECT_FALSE(recovery.should_end_process(at(128.5)));
    EXPECT_TRUE(recovery.should_end_process(at(129)));

    // The page loaded again has not been pinged yet.
    EXPECT_TRUE(recovery.load_again(at(129)));
    EXPECT_FALSE(recovery.waiting());
    EXPECT_FALSE(recovery.should_end_process(at(200)));
}

TEST(PageRecovery, LoadsAgainUntilThePageFailsThreeTimesInQuickSuccession) {
    struct Case {
        const char* what;
        std::vector<double> ends;  // when the page's process ended
        std::vector<bool> loaded;  // whether the page was loaded again
    };
    const Case cases[] = {
        {"one crash", {10}, {true}},
        {"a fourth end within a minute of each load", {10, 20, 30, 40}, {true, true, true, false}},
        {"given up, stays given up", {0, 1, 2, 3, 4}, {true, true, true, false, false}},
        {"a page that worked for a minute starts a new run",
         {0, 10, 20, 80, 90, 100, 110},
         {true, true, true, true, true, true, false}},
        {"59 s is still quick", {0, 59, 118, 177}, {true, true, true, false}},
        {"ends spread out are always loaded", {0, 60, 120, 180, 240}, {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        PageRecovery recovery;
        std::vector<bool> loaded;
        loaded.reserve(c.ends.size());
        for (const double end : c.ends) {
            loaded.push_back(recovery.load_again(at(end)));
        }
        EXPECT_EQ(loaded, c.loaded) << c.what;
    }
}

}  // namespace
