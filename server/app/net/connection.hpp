#pragma once

// One client connection: a coroutine that reads its frames under the
// deadlines of each phase, hands each request to a service and writes the
// connection's one log line. Its whole life reads top to bottom in run().

#include <array>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "accounts/account_service.hpp"
#include "accounts/lane.hpp"
#include "builds/build_service.hpp"
#include "common/log.hpp"
#include "common/metrics.hpp"
#include "net/limits.hpp"
#include "net/stream/answer_stream.hpp"
#include "net/stream/connection_settings.hpp"
#include "net/stream/deadline.hpp"
#include "net/stream/handled.hpp"
#include "net/stream/inbox.hpp"

namespace talus::server {

// The refusal that a limit's answer stands for, as the metrics count it.
[[nodiscard]] Refusal refusal_of(Admission admission);

class Connection;

// What every connection shares.
struct Services {
    BuildService& builds;
    AccountService& accounts;
    Lanes& lanes;  // the account requests' database and hashing, never on an I/O thread
    SummarisedLog& log;
    Metrics& metrics;
    ConnectionLimits& limits;  // the connection gives its place back when it ends
};

// The open connections by their place in the table, so that a stopping
// server can close the idle ones at once and wait for those that are
// answering, and a full table can close the one whose place it gave away.
// Each connection is owned by its own coroutine; the set only looks. Safe
// from several threads: cut into shards by place, so that I/O threads adding
// and removing their connections seldom meet.
class ConnectionSet {
public:
    void add(ConnectionLimits::Place place, const std::shared_ptr<Connection>& connection);
    void remove(ConnectionLimits::Place place);
    // The open connection at `place`; none when it has ended.
    [[nodiscard]] std::shared_ptr<Connection> find(ConnectionLimits::Place place) const;

    // From now on no connection waits for another request; the idle ones end
    // now. `on_empty` runs once, on whichever thread ends the last connection
    // (or here, when none is open).
    void stop(std::function<void()> on_empty);
    [[nodiscard]] bool stopping() const;
    [[nodiscard]] std::size_t size() const;

private:
    struct alignas(64) Shard {
        mutable std::mutex mutex;
        std::unordered_map<ConnectionLimits::Place, std::weak_ptr<Connection>> connections;
    };
    static constexpr std::size_t shard_count = 64;
    [[nodiscard]] Shard& shard_of(ConnectionLimits::Place place) { return shards_[place % shard_count]; }
    [[nodiscard]] const Shard& shard_of(ConnectionLimits::Place place) const { return shards_[place % shard_count]; }
    void emptied();

    std::array<Shard, shard_count> shards_;
    std::atomic<std::size_t> size_ = 0;
    // Set before stopping_, read only once stopping_ is seen.
    std::function<void()> on_empty_;
    // Read without a lock: every request asks.
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> emptied_ = false;
};

// What the acceptor decided for a new connection.
struct Arrival {
    asio::ip::tcp::endpoint peer;  // the "host:port" the log line begins with
    // The client address the connection is logged and counted as; empty for
    // a balancer's connection (`from_balancer`), whose PROXY header comes
    // first and names the client it is then counted and logged as.
    std::string address;
    bool from_balancer = false;
    ConnectionLimits::Place place = 0;  // given back when the connection ends
    Clock::time_point accepted;
    Seconds first_frame_timeout{};  // shorter while the table is nearly full
    std::size_t io_thread = 0;      // the thread whose context serves it, for the metrics
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // `socket`'s executor must run one handler at a time (a context of one
    // thread, or a strand): the connection's coroutines and its stop() run there.
    Connection(asio::ip::tcp::socket socket, Arrival arrival, const ConnectionSettings& settings, Services& services,
               ConnectionSet& set);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Serves the connection until it ends, then writes its log line. The
    // coroutine owns the connection: it ends with it.
    [[nodiscard]] static asio::awaitable<void> run(std::shared_ptr<Connection> connection);

    // Ends the connection at once if it waits for a request; one that is
    // answering finishes its answer first. Safe from any thread.
    void stop_if_idle();
    // Ends the connection at once: it has sent no complete first request and
    // its place in the full table went to a newer connection. Safe from any thread.
    void make_room();

    [[nodiscard]] asio::ip::tcp::socket::executor_type executor() { return socket_.get_executor(); }

private:
    // What the deadline is guarding, for the log line when it passes.
    enum class Phase { first_frame, frame, idle, answering };

    // Moves to `phase` and its deadline.
    void enter(Phase phase);
    // Ends whatever the connection awaits: the deadline has passed.
    void deadline_passed();

    [[nodiscard]] asio::awaitable<void> run();
    // Returns how the connection ended, for the end of its log line.
    [[nodiscard]] asio::awaitable<std::string> serve();
    [[nodiscard]] asio::awaitable<std::expected<wire::Message, std::string>> read_frame(bool first);
    // Fills `into` from the inbox, receiving more as needed.
    [[nodiscard]] asio::awaitable<std::error_code> take(std::span<std::uint8_t> into);
    // The balancer's header: who the client is; the end of the log line when
    // the connection must close instead.
    [[nodiscard]] asio::awaitable<std::expected<void, std::string>> take_proxy_header();
    [[nodiscard]] asio::awaitable<Handled> answer_account(const wire::SealedBlob& message);
    [[nodiscard]] std::string deadline_text() const;
    [[nodiscard]] std::string receive_failure(const std::error_code& error) const;
    [[nodiscard]] std::string made_room_text() const;

    asio::ip::tcp::socket socket_;
    std::string peer_;     // "host:port", the start of the log line
    std::string log_;      // what each request got, for the log line
    std::string address_;  // what the log and the account budgets name
    bool from_balancer_;
    ConnectionLimits::Place place_;
    Clock::time_point accepted_;
    Seconds first_frame_timeout_;
    std::size_t io_thread_;
    bool quiet_ = false;  // a balancer's health check or a refused client: no line of its own
    const ConnectionSettings& settings_;
    Services& services_;
    ConnectionSet& set_;
    Deadline deadline_;
    Phase phase_ = Phase::first_frame;
    bool waiting_ = false;  // for a request's first byte: what stop_if_idle may end
    bool stopped_ = false;
    bool made_room_ = false;
    Inbox inbox_;
    AnswerStream stream_;
    std::shared_ptr<const Build> build_;  // the build this connection's "@latest" chose
};

}  // namespace talus::server
