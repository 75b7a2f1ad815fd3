#include "net/stream/answer_stream.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>

#include "common/coroutines.hpp"

namespace talus::server {
namespace {

// One sendfile call moves at most this much; after this much in a row
// without the socket filling up, the thread serves others for a turn, so
// that one fast download never holds an I/O thread.
constexpr std::uint64_t sendfile_step = 1 << 20;
constexpr std::uint64_t turn_bytes = 8 << 20;

std::string system_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

void AnswerStream::begin_answer() {
    accepted_in_window_ = 0;
    deadline_.set_after(std::chrono::duration_cast<Clock::duration>(settings_.slow_reader_window));
}

void AnswerStream::accepted(std::uint64_t bytes) {
    sent_ += bytes;
    accepted_in_window_ += bytes;
    if (accepted_in_window_ >= settings_.slow_reader_bytes) {
        begin_answer();
    }
}

asio::awaitable<std::expected<void, std::string>> AnswerStream::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // Written in pieces of the rule's size, so that a reader that takes
        // its answer slowly but steadily keeps its window open.
        const std::size_t piece = std::min<std::size_t>(bytes.size(), settings_.slow_reader_bytes);
        const auto [error, written] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), piece), use_tuple);
        if (error) {
            co_return std::unexpected(error.message());
        }
        accepted(written);
        bytes = bytes.subspan(written);
    }
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> AnswerStream::write_before_file(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto [error, written] = co_await socket_.async_send(
            asio::buffer(bytes.data(), bytes.size()), asio::socket_base::message_flags(MSG_MORE), use_tuple);
        if (error) {
            co_return std::unexpected(error.message());
        }
        accepted(written);
        bytes = bytes.subspan(written);
    }
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> AnswerStream::send_file(int file, std::uint64_t length) {
    if (!socket_.native_non_blocking()) {
        socket_.native_non_blocking(true);
    }
    off_t offset = 0;
    std::uint64_t since_turn = 0;
    while (static_cast<std::uint64_t>(offset) < length) {
        const auto step =
            static_cast<std::size_t>(std::min(length - static_cast<std::uint64_t>(offset), sendfile_step));
        const ssize_t sent = ::sendfile(socket_.native_handle(), file, &offset, step);
        if (sent > 0) {
            accepted(static_cast<std::uint64_t>(sent));
            since_turn += static_cast<std::uint64_t>(sent);
            if (since_turn >= turn_bytes) {
                since_turn = 0;
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            }
            continue;
        }
        if (sent == 0) {
            co_return std::unexpected("file ended early");
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            co_return std::unexpected(system_text(error));
        }
        since_turn = 0;
        const auto [waited] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_write, use_tuple);
        if (waited) {
            co_return std::unexpected(waited.message());
        }
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace talus::server
