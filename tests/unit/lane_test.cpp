#include "accounts/lane.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/gate.hpp"

using talus::server::Lane;
using talus::server::Turn;
using talus::testing::Gate;  // jobs that hold their worker until the gate opens
using namespace std::chrono_literals;

namespace {

// Queues `job` in a turn of its own, as the requests of many addresses.
bool post(Lane& lane, const std::function<void()>& job) {
    static int address = 0;
    return lane.enter(Turn{std::to_string(++address)}, {job, [] {}}).has_value();
}

}  // namespace

TEST(Lane, RunsAtMostItsWorkersAtOnceAndRefusesBeyondItsQueue) {
    struct Case {
        std::size_t workers;
        std::size_t queue;
    };
    for (const Case c : {Case{1, 1}, Case{3, 2}, Case{4, 16}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, queue " + std::to_string(c.queue));
        Gate gate;
        std::atomic<int> running = 0;
        std::atomic<int> most_running = 0;
        std::atomic<int> done = 0;
        const auto job = [&] {
            const int now = ++running;
            for (int seen = most_running; now > seen && !most_running.compare_exchange_weak(seen, now);) {
            }
            gate.pass();
            --running;
            ++done;
        };
        {
            Lane pool({c.workers, c.queue, 1h});
            // One at a time until every worker holds one, so that none of them waits in the queue.
            for (std::size_t i = 0; i < c.workers; ++i) {
                EXPECT_TRUE(post(pool, job));
                EXPECT_TRUE(gate.wait_for_waiting(static_cast<int>(i + 1)));
            }
            for (std::size_t i = 0; i < c.queue; ++i) {
                EXPECT_TRUE(post(pool, job)) << "queued " << i;
            }
            EXPECT_FALSE(post(pool, job)) << "the queue is full: refused at once";
            gate.release();
        }  // the lane runs what was queued before its threads end
        EXPECT_EQ(done, static_cast<int>(c.workers + c.queue));
        EXPECT_EQ(most_running, static_cast<int>(c.workers));
    }
}

// Jobs that come faster than a waiting worker wakes: the first goes to that
// worker, not into the queue's one place, however soon the second follows.
TEST(Lane, AJobForAWaitingWorkerTakesNoPlaceInTheQueue) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Gate gate;
        std::atomic<int> done = 0;
        {
            Lane pool({1, 1, 1h});
            EXPECT_TRUE(post(pool, [&] { gate.pass(); }));
            EXPECT_TRUE(post(pool, [&] { ++done; })) << "the worker's job is not the queue's";
            EXPECT_FALSE(post(pool, [&] { ++done; })) << "one at work, one waiting: full";
            gate.release();
        }
        EXPECT_EQ(done, 1);
    }
}

TEST(Lane, TakesJobsAgainOnceTheQueueHasRoom) {
    Gate gate;
    std::atomic<int> done = 0;
    Lane pool({1, 1, 1h});
    ASSERT_TRUE(post(pool, [&] { gate.pass(); }));
    ASSERT_TRUE(gate.wait_for_waiting(1));
    ASSERT_TRUE(post(pool, [&] { ++done; }));
    EXPECT_FALSE(post(pool, [&] { ++done; }));
    gate.release();
    for (int i = 0; i < 1000 && done < 1; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(post(pool, [&] { ++done; }));
}

namespace {

// One step through `lane.run` on the given io_context: what it answered
// and how long that took. The context must outlive the lane, as the server's
// do: a step still running holds a timer of the context until the lane stops.
struct Ran {
    std::optional<int> result;
    std::chrono::steady_clock::duration took{};
};
template <typename Work, typename Undo>
Ran run_step(asio::io_context& context, Lane& lane, Work work, Undo undo) {
    Ran ran;
    const auto started = std::chrono::steady_clock::now();
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            const Turn turn{"10.0.0.1"};
            ran.result = co_await lane.run(turn, std::move(work), std::move(undo));
            ran.took = std::chrono::steady_clock::now() - started;
        },
        asio::detached);
    context.run_for(10s);
    return ran;
}

}  // namespace

TEST(Lane, AStepIsAnsweredInTimeOrBusyAndWhatCameTooLateIsUndone) {
    struct Case {
        std::string what;
        std::size_t queue;
        bool hold_the_worker;  // another job holds the one worker until the case ends
        bool step_waits;       // the step itself blocks until the case ends (a stalled store)
        std::optional<int> answer;
        std::chrono::milliseconds at_least;
        std::chrono::milliseconds at_most;
        bool ran;
        std::optional<int> undone;
    };
    const Case cases[] = {
        {"in time: its result", 4, false, false, 5, 0ms, 2000ms, true, std::nullopt},
        {"a full queue: busy at once, never run", 1, true, false, std::nullopt, 0ms, 150ms, false, std::nullopt},
        {"waiting past the deadline: busy then, never run", 4, true, false, std::nullopt, 250ms, 2000ms, false,
         std::nullopt},
        {"running past the deadline: busy then, its late result undone", 4, false, true, std::nullopt, 250ms, 2000ms,
         true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gate gate;
        std::atomic<bool> ran = false;
        std::optional<int> undone;
        asio::io_context context(1);
        {
            Lane lane({1, c.queue, 300ms});
            if (c.hold_the_worker) {
                ASSERT_TRUE(post(lane, [&] { gate.pass(); }));
                ASSERT_TRUE(gate.wait_for_waiting(1));
                if (c.queue == 1) {
                    ASSERT_TRUE(post(lane, [] {}));  // the one place taken
                }
            }
            const Ran answered = run_step(
                context, lane,
                [&] {
                    ran = true;
                    if (c.step_waits) {
                        gate.pass();
                    }
                    return 5;
                },
                [&](int& late) { undone = late; });
            EXPECT_EQ(answered.result, c.answer);
            EXPECT_GE(answered.took, c.at_least);
            EXPECT_LE(answered.took, c.at_most);
            gate.release();
        }  // the lane has run what it still held
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(undone, c.undone);
    }
}

TEST(Lane, AChoreAfterAPauseHoldsNoWorkerAndRunsWhenDueOrAtStop) {
    using Clock = Lane::Clock;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> chore_ran;
    std::optional<Clock::time_point> job_ran;
    const auto record = [&](std::optional<Clock::time_point>& when) {
        const std::lock_guard lock(mutex);
        when = Clock::now();
        changed.notify_all();
    };
    std::atomic<bool> at_stop = false;
    {
        Lane lane({1, 4, 1h});
        const auto asked = Clock::now();
        lane.chore_after(1s, [&] { record(chore_ran); });
        lane.chore_after(1h, [&] { at_stop = true; });
        ASSERT_TRUE(post(lane, [&] { record(job_ran); }));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return chore_ran && job_ran; }));
        EXPECT_LT(*job_ran, *chore_ran) << "the one worker was free while the chore waited";
        EXPECT_GE(*chore_ran - asked, 1s);
        EXPECT_FALSE(at_stop) << "not due for an hour";
    }
    EXPECT_TRUE(at_stop) << "what was not due yet runs when the lane stops";
}
