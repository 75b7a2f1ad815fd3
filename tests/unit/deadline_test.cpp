// A connection's deadline alone: it acts once when it passes, a move earlier
// wakes it sooner, a move later is found when it wakes, and it never acts
// after it stops watching or once its owner is gone.
#include "net/stream/deadline.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using talus::server::Clock;
using talus::server::Deadline;

namespace {

struct Watched {
    asio::io_context io;
    int passed = 0;
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    Deadline deadline{io.get_executor(), [this] { ++passed; }};
};

}  // namespace

TEST(Deadline, ActsOnceWhenItPassesAndNotAfterAMoveLater) {
    struct Case {
        const char* what;
        Clock::duration first;
        Clock::duration moved;  // set right after watching; zero: not moved
        int passes;             // within 300 ms (up to 5 s on a slow machine, when one is due)
    };
    const Case cases[] = {
        {"passes", 20ms, 0ms, 1},
        {"moved earlier", 1h, 20ms, 1},
        {"moved later", 20ms, 1h, 0},
        {"moved to never", 20ms, Clock::duration::max(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Watched watched;
        watched.deadline.set_after(c.first);
        watched.deadline.watch(watched.owner);
        if (c.moved == Clock::duration::max()) {
            watched.deadline.set(Clock::time_point::max());
        } else if (c.moved != 0ms) {
            watched.deadline.set_after(c.moved);
        }
        // Returns as soon as nothing is left to wait for.
        watched.io.run_for(c.passes == 1 ? 5s : 300ms);
        EXPECT_EQ(watched.passed, c.passes);
        EXPECT_EQ(watched.deadline.passed(), c.passes == 1);
    }
}

TEST(Deadline, NeverActsOnceStoppedOrWithItsOwnerGone) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "owner gone");
        Watched watched;
        watched.deadline.set_after(10ms);
        watched.deadline.watch(watched.owner);
        if (stop) {
            watched.deadline.stop();
        } else {
            watched.owner.reset();
        }
        watched.io.run_for(200ms);
        EXPECT_EQ(watched.passed, 0);
    }
}
