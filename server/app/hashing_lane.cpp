#include "hashing_lane.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <memory>
#include <optional>

#include "coroutines.hpp"

namespace talus::server {

namespace {

// While attempts in flight fill a budget, the admission is asked again this
// often, for at most this long; then the answer is "busy".
constexpr auto admission_retry = std::chrono::milliseconds(50);
constexpr auto longest_admission_wait = std::chrono::seconds(20);

}  // namespace

asio::awaitable<AccountService::Reply> hashed(HashPool& pool, AccountService::Pending pending) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    const auto give_up = std::chrono::steady_clock::now() + longest_admission_wait;
    std::chrono::milliseconds delay{0};
    for (;;) {
        auto admission = pending.admit();
        if (auto* refusal = std::get_if<AccountService::Reply>(&admission)) {
            co_return std::move(*refusal);
        }
        if (const auto* admitted = std::get_if<AccountService::Pending::Admitted>(&admission)) {
            delay = admitted->delay;
            break;
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            co_return pending.shed();
        }
        timer.expires_after(admission_retry);
        co_await timer.async_wait(use_tuple);
    }
    if (delay.count() > 0) {
        timer.expires_after(delay);
        co_await timer.async_wait(use_tuple);
    }
    if (!pending.needs_worker()) {
        co_return pending.finish();
    }
    // The worker hands the reply back on this coroutine's executor and wakes
    // it by cancelling a timer that would otherwise never expire; the wait
    // keeps the executor's io_context at work meanwhile. Everything the two
    // threads share lives in `done`, owned by both.
    struct Done {
        explicit Done(const asio::any_io_executor& on) : wake(on, asio::steady_timer::time_point::max()) {}
        asio::steady_timer wake;
        std::optional<AccountService::Reply> reply;
    };
    auto done = std::make_shared<Done>(executor);
    auto job = std::make_shared<AccountService::Pending>(std::move(pending));
    if (!pool.try_post([job, done, executor] {
            asio::post(executor, [done, reply = job->finish()]() mutable {
                done->reply = std::move(reply);
                done->wake.cancel();
            });
        })) {
        co_return job->shed();
    }
    auto& reply = done->reply;
    while (!reply) {
        co_await done->wake.async_wait(use_tuple);
    }
    co_return std::move(*reply);
}

}  // namespace talus::server
