// What every window host decides the same way: which addresses the web view
// may load, and where the window goes on the primary monitor.
#include <gtest/gtest.h>

#include <string_view>

#include "src/host/navigation_rule.hpp"
#include "src/host/window_placement.hpp"

namespace {

using talus::host::centred_position;
using talus::host::navigation_allowed;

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

}  // namespace
