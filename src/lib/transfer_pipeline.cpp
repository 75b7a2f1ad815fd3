/*
 * Moves received bytes through a ring of buffers to a writing and a hashing thread, while a third
 * thread flushes the file at intervals. The caller repeats free_space() and commit(), then calls
 * finish() and after it flush(). The counters handed_, written_ and hashed_ only grow, and their
 * differences tell who may touch a buffer. They change under mutex_, and changed_ wakes whoever
 * waits on them.
 */
#include "transfer_pipeline.hpp"

#include <algorithm>
#include <utility>

namespace talus {

TransferPipeline::TransferPipeline(platform::WriteFile& file)
    : file_(file),
      storage_(buffer_size * buffer_count),
      writer_([this] { run_stage(written_, [this](auto block) { return file_.write_all(block); }); }),
      hasher_([this] {
          run_stage(hashed_, [this](auto block) -> std::expected<void, std::string> {
              hash_.update(block);
              return {};
          });
      }),
      flusher_([this] { flush_written_steps(); }) {}

TransferPipeline::~TransferPipeline() {
    // After finish() the threads are already joined, and joining them a second time would be an
    // error.
    if (writer_.joinable()) {
        stop(abandoned_);
    }
}

void TransferPipeline::stop(bool& reason) {
    {
        const std::lock_guard lock(mutex_);
        reason = true;
    }
    changed_.notify_all();
    writer_.join();
    hasher_.join();
    flusher_.join();
}

std::expected<std::span<std::uint8_t>, std::string> TransferPipeline::free_space() {
    // With handed_ 5, written_ 1 and hashed_ 3 the difference is 4, so the caller waits: its next
    // buffer is 5 % 4 = 1, which the writer still holds.
    std::unique_lock lock(mutex_);
    // With every buffer handed over and still held, the current one is the oldest of them.
    changed_.wait(lock, [this] { return write_error_ || handed_ - std::min(written_, hashed_) < buffer_count; });
    if (write_error_) {
        return std::unexpected(*write_error_);
    }
    const std::size_t current = handed_ % buffer_count;
    return std::span(storage_).subspan(current * buffer_size + filled_, buffer_size - filled_);
}

void TransferPipeline::commit(std::size_t length) {
    filled_ += length;
    if (filled_ == buffer_size) {
        hand_over();
    }
}

std::expected<void, std::string> TransferPipeline::write_through() {
    if (filled_ > 0) {
        hand_over();
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return write_error_ || written_ == handed_; });
    if (write_error_) {
        return std::unexpected(*write_error_);
    }
    return {};
}

std::expected<crypto::Sha256Digest, std::string> TransferPipeline::finish() {
    if (filled_ > 0) {
        hand_over();
    }
    stop(input_ended_);
    // The threads are joined by now, so their results can be read without the lock.
    if (write_error_) {
        return std::unexpected(*write_error_);
    }
    return hash_.finish();
}

std::expected<void, std::string> TransferPipeline::flush() {
    if (flush_error_) {
        return std::unexpected(*flush_error_);
    }
    return file_.flush();
}

void TransferPipeline::flush_written_steps() {
    std::unique_lock lock(mutex_);
    std::uint64_t flushed = 0;  // buffers written when the last flush began
    while (true) {
        changed_.wait(lock, [&] {
            return abandoned_ || input_ended_ || write_error_ || written_ >= flushed + flush_step_buffers;
        });
        // The end is left to flush(); after a failed write or flush nothing is worth flushing.
        if (abandoned_ || input_ended_ || write_error_) {
            return;
        }
        // Taken before the flush, which may miss buffers written while it runs: after a flush
        // begun at 16 the next is due at 32, even if written_ reaches 20 meanwhile.
        flushed = written_;
        lock.unlock();
        auto done = file_.flush();
        lock.lock();
        if (!done) {
            flush_error_ = std::move(done.error());
            return;
        }
    }
}

void TransferPipeline::hand_over() {
    {
        const std::lock_guard lock(mutex_);
        lengths_[handed_ % buffer_count] = filled_;
        ++handed_;
    }
    filled_ = 0;
    changed_.notify_all();
}

std::span<const std::uint8_t> TransferPipeline::handed_buffer(std::uint64_t number) const {
    const std::size_t index = number % buffer_count;
    return std::span(storage_).subspan(index * buffer_size, lengths_[index]);
}

void TransferPipeline::run_stage(std::uint64_t& done, const StageWork& work) {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return abandoned_ || done < handed_ || input_ended_; });
        // An ended input does not stop the stage while `done` is below handed_, so buffers already
        // handed over are still processed; abandoning drops them.
        if (abandoned_ || done == handed_) {
            return;
        }
        const auto block = handed_buffer(done);
        // The block is read without the lock, since free_space() does not give this buffer out
        // again until `done` has passed it.
        lock.unlock();
        auto worked = work(block);
        lock.lock();
        if (!worked) {
            // `done` stays behind for good, so waiters in free_space() and write_through() are
            // released by write_error_ instead.
            write_error_ = std::move(worked.error());
            changed_.notify_all();
            return;
        }
        ++done;
        changed_.notify_all();
    }
}

}  // namespace talus
