#include "accounts/lane.hpp"

namespace talus::server {

Lane::Lane(const Settings& settings) : settings_(settings), queue_(settings.queue) {
    threads_.reserve(settings.workers);
    for (std::size_t i = 0; i < settings.workers; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

void Lane::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
    // Chores queued after the last worker looked, and those not due yet, run
    // now on this thread, outside the lock: one that leads to another has it
    // run at once.
    std::deque<std::function<void()>> left;
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        left.swap(chores_);
        for (auto& [due, chore] : later_chores_) {
            left.push_back(std::move(chore));
        }
        later_chores_.clear();
    }
    for (auto& chore : left) {
        chore();
    }
}

std::optional<FairQueue::Id> Lane::enter(const Turn& turn, Job job) {
    std::optional<Job> pushed_out;
    FairQueue::Id id = 0;
    {
        const std::lock_guard lock(mutex_);
        id = next_id_++;
        // A worker that waits takes a job at once: it is room beyond the queue's.
        const FairQueue::Entered entered = queue_.enter(id, turn, settings_.workers - busy_);
        if (!entered.admitted) {
            return std::nullopt;
        }
        if (entered.pushed_out) {
            const auto found = jobs_.find(*entered.pushed_out);
            pushed_out = std::move(found->second);
            jobs_.erase(found);
        }
        jobs_.emplace(id, std::move(job));
    }
    ready_.notify_one();
    if (pushed_out) {
        pushed_out->drop();
    }
    return id;
}

bool Lane::withdraw(FairQueue::Id id) {
    const std::lock_guard lock(mutex_);
    if (!queue_.withdraw(id)) {
        return false;
    }
    jobs_.erase(id);
    return true;
}

void Lane::chore(std::function<void()> work) {
    {
        std::unique_lock lock(mutex_);
        if (stopped_) {
            lock.unlock();
            work();
            return;
        }
        chores_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void Lane::chore_after(Clock::duration pause, std::function<void()> work) {
    {
        std::unique_lock lock(mutex_);
        if (stopped_) {
            lock.unlock();
            work();
            return;
        }
        later_chores_.emplace(Clock::now() + pause, std::move(work));
    }
    ready_.notify_all();  // each waiting worker looks at the earliest due time again
}

bool Lane::stopped() {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

void Lane::wait_for_work(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        const auto now = Clock::now();
        while (!later_chores_.empty() && later_chores_.begin()->first <= now) {
            chores_.push_back(std::move(later_chores_.begin()->second));
            later_chores_.erase(later_chores_.begin());
        }
        if (stopping_ || !chores_.empty() || queue_.size() > 0) {
            return;
        }
        if (later_chores_.empty()) {
            ready_.wait(lock);
        } else {
            // A copy: another worker may take that chore while this one waits.
            const Clock::time_point due = later_chores_.begin()->first;
            ready_.wait_until(lock, due);
        }
    }
}

void Lane::work() {
    for (;;) {
        std::function<void()> chore;
        std::optional<Job> job;
        {
            std::unique_lock lock(mutex_);
            wait_for_work(lock);
            if (!chores_.empty()) {
                chore = std::move(chores_.front());
                chores_.pop_front();
            } else if (const auto id = queue_.next()) {
                const auto found = jobs_.find(*id);
                job = std::move(found->second);
                jobs_.erase(found);
            } else {
                return;  // stopping, and nothing left to run
            }
            ++busy_;
        }
        bool ran = false;
        if (!job) {
            chore();
        } else if (Clock::now() >= job->deadline) {
            job->drop();
        } else {
            job->run();
            ran = true;
        }
        {
            const std::lock_guard lock(mutex_);
            --busy_;
        }
        if (ran && job->deliver) {
            job->deliver();
        }
    }
}

Lane::Load Lane::load() {
    const std::lock_guard lock(mutex_);
    return {queue_.size(), busy_};
}

}  // namespace talus::server
