#include "hashing_lane.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <memory>
#include <optional>

#include "coroutines.hpp"

namespace talus::server {

asio::awaitable<AccountService::Reply> hashed(HashPool& pool, AccountService::Pending pending) {
    const auto executor = co_await asio::this_coro::executor;
    if (pending.delay().count() > 0) {
        asio::steady_timer timer(executor, pending.delay());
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
    while (!done->reply) {
        co_await done->wake.async_wait(use_tuple);
    }
    co_return std::move(*done->reply);
}

}  // namespace talus::server
