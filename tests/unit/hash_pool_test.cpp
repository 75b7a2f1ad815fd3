/*
 * Fills a worker pool with jobs that block on a gate, so that the numbers running and queued are
 * known exactly, and checks that one more job is refused. The test thread waits until the workers
 * have arrived at the gate before it fills the queue, then opens the gate and counts what
 * finished. The gate must be opened before the pool is destroyed, because the pool finishes its
 * queued jobs first and would otherwise wait for them forever.
 */
#include "hash_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using talus::server::HashPool;
using namespace std::chrono_literals;

namespace {

// Jobs that hold their worker until the gate opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Counts arrivals and never goes down, so it is a total and not the number currently blocked.
    int waiting = 0;
    // The arrival is counted under the lock before waiting. Once open, the gate stays open, so
    // jobs that leave the queue later pass straight through.
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    // Returns false after ten seconds, so a job that never starts fails the test instead of
    // hanging it.
    bool wait_for_waiting(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return waiting >= count; });
    }
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

}  // namespace

TEST(HashPool, RunsAtMostItsWorkersAtOnceAndRefusesBeyondItsQueue) {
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
            // Raises the maximum without a lock. A failed exchange reloads seen, so if one job has
            // stored 3, another with now = 2 sees 3 and stops without lowering it.
            for (int seen = most_running; now > seen && !most_running.compare_exchange_weak(seen, now);) {
            }
            gate.pass();
            --running;
            ++done;
        };
        {
            HashPool pool(c.workers, c.queue);
            // One at a time until every worker holds one, so that none of them waits in the queue.
            for (std::size_t i = 0; i < c.workers; ++i) {
                EXPECT_TRUE(pool.try_post(job));
                EXPECT_TRUE(gate.wait_for_waiting(static_cast<int>(i + 1)));
            }
            for (std::size_t i = 0; i < c.queue; ++i) {
                EXPECT_TRUE(pool.try_post(job)) << "queued " << i;
            }
            EXPECT_FALSE(pool.try_post(job)) << "the queue is full: refused at once";
            gate.release();
        }  // the pool runs what was queued before its threads end
        // With 3 workers and a queue of 2, five jobs finish; the refused sixth must not be among
        // them.
        EXPECT_EQ(done, static_cast<int>(c.workers + c.queue));
        EXPECT_EQ(most_running, static_cast<int>(c.workers));
    }
}

TEST(HashPool, TakesJobsAgainOnceTheQueueHasRoom) {
    Gate gate;
    std::atomic<int> done = 0;
    // Declared after the gate and the counter and so destroyed before them, while jobs may still
    // use both.
    HashPool pool(1, 1);
    ASSERT_TRUE(pool.try_post([&] { gate.pass(); }));
    ASSERT_TRUE(gate.wait_for_waiting(1));
    ASSERT_TRUE(pool.try_post([&] { ++done; }));
    EXPECT_FALSE(pool.try_post([&] { ++done; }));
    gate.release();
    // Waits about a second at most. Once done is 1, the queued job has left the queue and there is
    // room for another; the post below is the real check.
    for (int i = 0; i < 1000 && done < 1; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(pool.try_post([&] { ++done; }));
}
