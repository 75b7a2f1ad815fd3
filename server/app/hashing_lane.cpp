#include "hashing_lane.hpp"

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

namespace talus::server {

asio::awaitable<AccountService::Reply> hashed(HashPool& pool, AccountService::Pending pending) {
    if (pending.delay().count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, pending.delay());
        co_await timer.async_wait(asio::use_awaitable);
    }
    auto job = std::make_shared<AccountService::Pending>(std::move(pending));
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(AccountService::Reply)>(
        [&pool, job](auto handler) {
            // The worker resumes the coroutine on its own executor, which
            // must not run out of work while the hash runs.
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            auto resume = std::make_shared<decltype(handler)>(std::move(handler));
            auto answer = [resume, work](AccountService::Reply reply) mutable {
                asio::post(work.get_executor(),
                           [resume, reply = std::move(reply)]() mutable { (*resume)(std::move(reply)); });
                work.reset();
            };
            if (!pool.try_post([job, answer]() mutable { answer(job->finish()); })) {
                answer(job->shed());
            }
        },
        asio::use_awaitable);
}

}  // namespace talus::server
