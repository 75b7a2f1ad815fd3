#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "server/src/crypto/sha256.hpp"

namespace talus {

// A stream on its way into a file and into its SHA-256 digest, each on a
// thread of its own, so that receiving, writing and hashing overlap instead
// of following each other. The stream is filled into a few large buffers in
// turn; a full buffer (or a partly filled one when the file must catch up)
// goes to both threads, and the filler waits only while they still hold the
// buffer it needs next, so memory stays bounded (buffer_count * buffer_size). The file gets the bytes in order; a write
// that fails stops the writing for good. A third thread makes what is
// written durable every flush_step_buffers buffers, so that the flush at the
// end waits for the last step only, not for the device to take the whole
// file. Used from one thread; the threads are joined by finish() or, on
// every other path, by the destructor.
class TransferPipeline {
public:
    static constexpr std::size_t buffer_size = 2 << 20;
    static constexpr std::size_t buffer_count = 4;
    static constexpr std::uint64_t flush_step_buffers = 16;

    explicit TransferPipeline(platform::WriteFile& file);
    TransferPipeline(const TransferPipeline&) = delete;
    TransferPipeline& operator=(const TransferPipeline&) = delete;
    ~TransferPipeline();

    // The unfilled rest of the current buffer (never empty), valid until the
    // next commit(); waits while the threads still hold it. Once a write has
    // failed: its error text.
    [[nodiscard]] std::expected<std::span<std::uint8_t>, std::string> free_space();

    // The first `length` bytes of free_space() now hold the next bytes of the stream.
    void commit(std::size_t length);

    // Hands over what is filled and waits until every committed byte is in
    // the file (not necessarily hashed yet); the error text of a failed write.
    [[nodiscard]] std::expected<void, std::string> write_through();

    // Hands over what is left and waits until every committed byte is written
    // and hashed: the digest, or the error text of the write that failed.
    // Called at most once.
    [[nodiscard]] std::expected<crypto::Sha256Digest, std::string> finish();

    // After finish(): makes the file durable on the device. A failure of an
    // earlier flush on the way is reported here too: the system may report a
    // lost write to one flush only.
    [[nodiscard]] std::expected<void, std::string> flush();

private:
    void hand_over();
    // What a stage's thread does with each handed buffer; only writing can fail.
    using StageWork = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;
    // A stage's thread: works through the handed buffers in turn until the
    // input ends, the pipeline is abandoned or the work fails.
    void run_stage(std::uint64_t& done, const StageWork& work);
    [[nodiscard]] std::span<const std::uint8_t> handed_buffer(std::uint64_t number) const;
    void stop(bool& reason);
    void flush_written_steps();

    platform::WriteFile& file_;
    std::vector<std::uint8_t> storage_;
    std::size_t filled_ = 0;  // bytes of the current buffer committed, not yet handed over
    crypto::Sha256 hash_;     // touched only by the hashing thread until it is joined

    std::mutex mutex_;
    std::condition_variable changed_;
    // Buffers are handed over, written and hashed in turn: the nth is buffer n % buffer_count.
    std::array<std::size_t, buffer_count> lengths_{};
    std::uint64_t handed_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t hashed_ = 0;
    std::optional<std::string> write_error_;
    std::optional<std::string> flush_error_;  // kept for flush(), the transfer goes on
    bool input_ended_ = false;                // finish(): finish what is handed over, then stop
    bool abandoned_ = false;                  // destructor: stop at once

    // Last: they start once everything above exists.
    std::thread writer_;
    std::thread hasher_;
    std::thread flusher_;
};

}  // namespace talus
