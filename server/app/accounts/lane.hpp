#pragma once

// A lane of the account service: a fixed number of worker threads for one
// kind of blocking work (the database, or password hashing), fed from a
// bounded queue served in turn across client addresses. A request that finds
// no room, that is pushed out by another, or whose deadline passes first is
// answered "busy" at once, so nothing waits without end and the I/O threads
// never run the work themselves.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "accounts/fair_queue.hpp"
#include "common/coroutines.hpp"

namespace talus::server {

// What a step of work gives back.
template <typename Work>
using StepResult = std::invoke_result_t<std::decay_t<Work>&>;

class Lane {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::size_t workers = 1;
        std::size_t queue = 1;  // requests waiting for a worker
        // How long one request's step may take in the lane, waiting and
        // running; past it the request is answered "busy".
        Clock::duration deadline = std::chrono::seconds(2);
    };

    explicit Lane(const Settings& settings);
    ~Lane() { stop(); }
    // Runs what is queued, then ends the threads; chores that come later
    // run on the caller's thread.
    void stop();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // What waits for a worker: `run` on a worker, or `drop` instead when it
    // is pushed out of the queue or its deadline passes before a worker takes
    // it. Neither may throw; each runs on whichever thread decides.
    struct Job {
        std::function<void()> run;
        std::function<void()> drop;
        Clock::time_point deadline = Clock::time_point::max();
        // After `run`, once its worker counts as free again: hands the result
        // over, so that whoever learns it finds the worker free. May be empty.
        std::function<void()> deliver = {};
    };
    // Queues the job in `turn`'s turn; nothing, having called neither of its
    // functions, when there is no room for it.
    [[nodiscard]] std::optional<FairQueue::Id> enter(const Turn& turn, Job job);
    // Takes the job out if no worker has taken it yet; false otherwise.
    bool withdraw(FairQueue::Id id);
    // Work nobody waits for (giving back a reserved attempt): run ahead of
    // the queue, never refused. There is at most one per request in flight.
    void chore(std::function<void()> work);
    // The same once `pause` has passed (asking a failing store again), with
    // no worker held meanwhile; at stop it runs at once.
    void chore_after(Clock::duration pause, std::function<void()> work);
    // True once the lane has stopped: a chore asked for now runs at once.
    [[nodiscard]] bool stopped();

    // Runs `work` on a worker in `turn`'s turn and resumes on the calling
    // coroutine's executor with what it returns; nothing ("busy") when it
    // finds no room, is pushed out, or takes longer than the lane's
    // deadline. `work` must own everything it uses, since the request may
    // have been answered by the time it runs. When it ran but its result
    // came too late, `undo` is given that result on the worker, to take back
    // what it did. (GCC 12 mishandles temporaries that live across a
    // co_await: pass named objects, moved.)
    template <typename Work, typename Undo>
    [[nodiscard]] asio::awaitable<std::optional<StepResult<Work>>> run(const Turn& turn, Work&& work, Undo&& undo) {
        return step(turn, std::forward<Work>(work), std::forward<Undo>(undo), Once::started_may_be_given_up);
    }
    // The same for work that reserves nothing and may simply be left.
    template <typename Work>
    [[nodiscard]] asio::awaitable<std::optional<StepResult<Work>>> run(const Turn& turn, Work&& work) {
        return step(turn, std::forward<Work>(work), [](StepResult<Work>&) {}, Once::started_may_be_given_up);
    }
    // For work that cannot be undone: the deadline bounds its wait for a
    // worker only, and once it runs its result is awaited.
    template <typename Work>
    [[nodiscard]] asio::awaitable<std::optional<StepResult<Work>>> run_to_end(const Turn& turn, Work&& work) {
        return step(turn, std::forward<Work>(work), [](StepResult<Work>&) {}, Once::started_is_awaited);
    }

    // What it holds now, for the operator.
    struct Load {
        std::size_t queued = 0;
        std::size_t busy = 0;  // workers running a job
    };
    [[nodiscard]] Load load();

private:
    enum class Once { started_may_be_given_up, started_is_awaited };
    // Owns its work: the public functions return its awaitable at once.
    template <typename Work, typename Undo>
    asio::awaitable<std::optional<StepResult<Work>>> step(Turn turn, Work work, Undo undo, Once once);
    // Holding `lock`, until there is something to run or the lane stops; a
    // later chore that has come due joins the chores.
    void wait_for_work(std::unique_lock<std::mutex>& lock);
    void work();

    Settings settings_;
    std::mutex mutex_;
    std::condition_variable ready_;
    FairQueue queue_;
    std::unordered_map<FairQueue::Id, Job> jobs_;
    std::deque<std::function<void()>> chores_;
    std::multimap<Clock::time_point, std::function<void()>> later_chores_;  // by when each is due
    FairQueue::Id next_id_ = 0;
    bool stopping_ = false;
    bool stopped_ = false;  // the threads have ended
    std::size_t busy_ = 0;
    std::vector<std::thread> threads_;
};

// The two lanes every account request goes through.
struct Lanes {
    Lane& database;  // every store and attempt-budget call
    Lane& hash;      // Argon2id
};

namespace lane_detail {

// What a worker and the waiting coroutine share. The worker hands the result
// back on the coroutine's executor and wakes it by cancelling the timer that
// otherwise ends at the deadline. Whoever moves `state` from waiting
// decides: the worker starts it and delivers, or the request has given up
// (and the result, if one comes, is undone).
enum class State { waiting, running, delivered, given_up };
template <typename Result>
struct Handover {
    Handover(const asio::any_io_executor& on, Lane::Clock::time_point deadline) : wake(on, deadline) {}
    asio::steady_timer wake;
    std::atomic<State> state = State::waiting;
    std::optional<Result> result;    // on the executor
    bool dropped = false;            // on the executor
    std::optional<Result> computed;  // on the worker, from run to deliver
};

template <typename Result>
void wake(const std::shared_ptr<Handover<Result>>& handover, std::optional<Result> result) {
    asio::post(handover->wake.get_executor(), [handover, result = std::move(result)]() mutable {
        handover->result = std::move(result);
        handover->dropped = !handover->result;
        handover->wake.cancel();
    });
}

// Built outside the coroutine: its lambdas own copies of everything.
template <typename Result, typename Work, typename Undo>
Lane::Job job_for(const std::shared_ptr<Handover<Result>>& handover, Work work, Undo undo,
                  Lane::Clock::time_point deadline) {
    auto run = [handover, work = std::move(work), undo = std::move(undo)]() mutable {
        auto waiting = State::waiting;
        if (!handover->state.compare_exchange_strong(waiting, State::running)) {
            return;  // given up while it waited
        }
        Result result = work();
        auto expected = State::running;
        if (handover->state.compare_exchange_strong(expected, State::delivered)) {
            handover->computed = std::move(result);
        } else {
            undo(result);
        }
    };
    auto drop = [handover] {
        auto expected = State::waiting;
        if (handover->state.compare_exchange_strong(expected, State::given_up)) {
            wake<Result>(handover, std::nullopt);
        }
    };
    auto deliver = [handover] {
        if (handover->computed) {
            wake<Result>(handover, std::move(handover->computed));
        }
    };
    return {std::move(run), std::move(drop), deadline, std::move(deliver)};
}

}  // namespace lane_detail

template <typename Work, typename Undo>
asio::awaitable<std::optional<StepResult<Work>>> Lane::step(Turn turn, Work work, Undo undo, Once once) {
    using Result = StepResult<Work>;
    using lane_detail::State;
    const auto deadline = Clock::now() + settings_.deadline;
    auto handover = std::make_shared<lane_detail::Handover<Result>>(co_await asio::this_coro::executor, deadline);
    auto job = lane_detail::job_for<Result>(handover, std::move(work), std::move(undo), deadline);
    const auto id = enter(turn, std::move(job));
    if (!id) {
        co_return std::nullopt;
    }
    for (;;) {
        const auto [error] = co_await handover->wake.async_wait(use_tuple);
        if (handover->result) {
            co_return std::move(handover->result);
        }
        if (handover->dropped) {
            co_return std::nullopt;
        }
        if (!error) {
            auto waiting = State::waiting;
            if (handover->state.compare_exchange_strong(waiting, State::given_up)) {
                withdraw(*id);
                co_return std::nullopt;
            }
            auto running = State::running;
            if (once == Once::started_may_be_given_up &&
                handover->state.compare_exchange_strong(running, State::given_up)) {
                co_return std::nullopt;
            }
            // Running to its end, or delivered or dropped just now: its wake-up comes.
            handover->wake.expires_at(Clock::time_point::max());
        }
    }
}

}  // namespace talus::server
