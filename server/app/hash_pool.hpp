#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talus::server {

// A fixed number of threads for the work that costs memory and CPU
// (password hashing), fed from a bounded queue. At most `workers` jobs run at
// once, so the memory they take is bounded whatever arrives; a job that finds
// the queue full is refused at once, so that its caller can answer "busy"
// rather than wait without end.
class HashPool {
public:
    HashPool(std::size_t workers, std::size_t queue_capacity);
    // Runs the jobs already queued, then ends the threads.
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // Queues the job; false, without running it, when `queue_capacity` jobs
    // already wait. The job runs on a worker and must not throw.
    [[nodiscard]] bool try_post(std::function<void()> job);

private:
    void work();

    std::size_t queue_capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace talus::server
