#include "net/connection.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <exception>
#include <variant>

#include "common/coroutines.hpp"
#include "proxy/proxy_header.hpp"

namespace talus::server {
namespace {

Clock::duration ticks(Seconds seconds) { return std::chrono::duration_cast<Clock::duration>(seconds); }

std::string peer_text(const asio::ip::tcp::endpoint& peer) {
    const auto host = peer.address().to_string();
    const auto port = std::to_string(peer.port());
    return peer.address().is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

}  // namespace

void ConnectionSet::add(ConnectionLimits::Place place, const std::shared_ptr<Connection>& connection) {
    Shard& shard = shard_of(place);
    const std::lock_guard lock(shard.mutex);
    shard.connections.emplace(place, connection);
    ++size_;
}

void ConnectionSet::remove(ConnectionLimits::Place place) {
    Shard& shard = shard_of(place);
    {
        const std::lock_guard lock(shard.mutex);
        if (shard.connections.erase(place) == 0) {
            return;
        }
    }
    if (--size_ == 0 && stopping_) {
        emptied();
    }
}

void ConnectionSet::emptied() {
    if (!emptied_.exchange(true)) {
        on_empty_();
    }
}

void ConnectionSet::stop(std::function<void()> on_empty) {
    on_empty_ = std::move(on_empty);
    stopping_ = true;
    // From here the last remove() sees stopping_; if none is left to come, here is the end.
    if (size_ == 0) {
        emptied();
        return;
    }
    std::vector<std::shared_ptr<Connection>> open;
    for (const Shard& shard : shards_) {
        const std::lock_guard lock(shard.mutex);
        for (const auto& [place, connection] : shard.connections) {
            if (auto alive = connection.lock()) {
                open.push_back(std::move(alive));
            }
        }
    }
    for (const auto& connection : open) {
        connection->stop_if_idle();
    }
}

std::shared_ptr<Connection> ConnectionSet::find(ConnectionLimits::Place place) const {
    const Shard& shard = shard_of(place);
    const std::lock_guard lock(shard.mutex);
    const auto found = shard.connections.find(place);
    return found == shard.connections.end() ? nullptr : found->second.lock();
}

bool ConnectionSet::stopping() const { return stopping_; }

std::size_t ConnectionSet::size() const { return size_; }

Connection::Connection(asio::ip::tcp::socket socket, Arrival arrival, const ConnectionSettings& settings,
                       Services& services, ConnectionSet& set)
    : socket_(std::move(socket)),
      peer_(peer_text(arrival.peer)),
      address_(std::move(arrival.address)),
      from_balancer_(arrival.from_balancer),
      place_(arrival.place),
      accepted_(arrival.accepted),
      first_frame_timeout_(arrival.first_frame_timeout),
      io_thread_(arrival.io_thread),
      settings_(settings),
      services_(services),
      set_(set),
      deadline_(socket_.get_executor(), [this] { deadline_passed(); }),
      stream_(socket_, deadline_, settings) {
    enter(Phase::first_frame);
}

Connection::~Connection() { services_.limits.release(place_); }

asio::awaitable<void> Connection::run(std::shared_ptr<Connection> connection) { co_await connection->run(); }

void Connection::enter(Phase phase) {
    const auto now = Clock::now();
    switch (phase) {
        case Phase::first_frame:
            deadline_.set(accepted_ + ticks(first_frame_timeout_));
            break;
        case Phase::frame:
            if (phase_ == Phase::first_frame) {
                // The first frame also keeps the deadline counted from the
                // connection's start, and the log line names that one.
                deadline_.set(std::min(deadline_.at(), now + ticks(settings_.frame_timeout)));
                return;
            }
            deadline_.set(now + ticks(settings_.frame_timeout));
            break;
        case Phase::idle:
            deadline_.set(now + ticks(settings_.idle_timeout));
            break;
        case Phase::answering:
            // Until the answer's first byte the time is the server's, bounded
            // by the lanes; from then on the stream moves the deadline as the
            // client accepts the bytes.
            deadline_.set(Clock::time_point::max());
            break;
    }
    phase_ = phase;
}

asio::awaitable<void> Connection::run() {
    deadline_.watch(weak_from_this());
    std::string end = co_await serve();
    deadline_.stop();
    if (deadline_.passed()) {
        end = deadline_text();
        services_.metrics.refused(phase_ == Phase::answering ? Refusal::slow_reader : Refusal::deadline);
    }
    services_.metrics.ended(io_thread_);
    std::error_code ignored;
    socket_.close(ignored);
    if (!quiet_ || !log_.empty()) {
        services_.log.connection_line(address_, peer_ + log_ + end, Clock::now());
    }
    set_.remove(place_);
}

void Connection::deadline_passed() {
    // Whatever the connection awaits ends now, and nothing more is sent or
    // received: serve() returns, and its end is the deadline's.
    std::error_code ignored;
    socket_.close(ignored);
}

void Connection::stop_if_idle() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        self->stopped_ = true;
        if (self->waiting_) {
            std::error_code ignored;
            self->socket_.cancel(ignored);
        }
    });
}

void Connection::make_room() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        self->made_room_ = true;
        std::error_code ignored;
        self->socket_.cancel(ignored);
    });
}

asio::awaitable<std::string> Connection::serve() {
    try {
        if (from_balancer_) {
            if (auto taken = co_await take_proxy_header(); !taken) {
                co_return taken.error();
            }
        }
        for (bool first = true;; first = false) {
            if (stopped_ || set_.stopping()) {
                co_return " closed: the server stops";
            }
            if (!first) {
                enter(Phase::idle);
            }
            auto message = co_await read_frame(first);
            if (!message) {
                co_return " " + message.error();
            }
            if (first && !services_.limits.first_request_arrived(place_)) {
                co_return " " + made_room_text();
            }
            enter(Phase::answering);
            Handled handled;
            if (const auto* request = std::get_if<wire::FileRequest>(&*message)) {
                handled = co_await services_.builds.answer(stream_, *request, build_);
            } else if (const auto* blob = std::get_if<wire::SealedBlob>(&*message)) {
                handled = co_await answer_account(*blob);
            } else {
                handled = {false, "unexpected message type " + std::to_string(wire::type_of(*message)), "other",
                           "unexpected_type"};
            }
            if (deadline_.passed()) {
                co_return std::string();  // the request cut short is not counted; the deadline ends the line
            }
            services_.metrics.request(handled.kind, handled.outcome);
            log_ += " " + handled.log + ";";
            if (!handled.keep_open) {
                co_return " closed";
            }
        }
    } catch (const std::exception& error) {
        co_return std::string(" closed: ") + error.what();
    }
}

asio::awaitable<std::expected<wire::Message, std::string>> Connection::read_frame(bool first) {
    if (inbox_.empty()) {
        waiting_ = true;
        const auto [error, got] = co_await socket_.async_read_some(inbox_.space(), use_tuple);
        waiting_ = false;
        if (error) {
            co_return std::unexpected(receive_failure(error));
        }
        inbox_.received(got);
    }
    // From the frame's first byte on, the frame's own deadline.
    enter(Phase::frame);
    std::array<std::uint8_t, wire::length_field_size> length_bytes{};
    if (const auto error = co_await take(length_bytes)) {
        co_return std::unexpected(receive_failure(error));
    }
    const auto length = wire::decode_frame_length(length_bytes);
    if (!length) {
        co_return std::unexpected("closed: " + length.error().detail);
    }
    // Zero-filled for every frame, so nothing of an earlier frame can be read.
    std::vector<std::uint8_t> frame(*length);
    std::size_t received = 0;
    // The first bytes of a PROXY v2 header read as a frame length the reader
    // accepts: from anyone but a trusted balancer it is refused at once.
    if (first && !from_balancer_ && frame.size() >= proxy_v2_signature_bytes) {
        received = proxy_v2_signature_bytes - length_bytes.size();
        if (const auto error = co_await take(std::span(frame).first(received))) {
            co_return std::unexpected(receive_failure(error));
        }
        std::array<std::uint8_t, proxy_v2_signature_bytes> signature{};
        std::copy(length_bytes.begin(), length_bytes.end(), signature.begin());
        std::copy_n(frame.begin(), received, signature.begin() + static_cast<std::ptrdiff_t>(length_bytes.size()));
        if (starts_with_proxy_signature(signature)) {
            co_return std::unexpected(std::string("closed: a PROXY header from an address not trusted to send one"));
        }
    }
    if (const auto error = co_await take(std::span(frame).subspan(received))) {
        co_return std::unexpected(receive_failure(error));
    }
    auto message = wire::decode_frame(frame);
    if (!message) {
        co_return std::unexpected("closed: " + message.error().detail);
    }
    co_return std::move(*message);
}

asio::awaitable<std::error_code> Connection::take(std::span<std::uint8_t> into) {
    std::size_t have = inbox_.give(into);
    while (have < into.size()) {
        if (into.size() - have >= Inbox::capacity) {
            // A large rest goes straight into place.
            const auto [error, got] =
                co_await asio::async_read(socket_, asio::buffer(into.data() + have, into.size() - have), use_tuple);
            co_return error;
        }
        const auto [error, got] = co_await socket_.async_read_some(inbox_.space(), use_tuple);
        if (error) {
            co_return error;
        }
        inbox_.received(got);
        have += inbox_.give(into.subspan(have));
    }
    co_return std::error_code{};
}

asio::awaitable<std::expected<void, std::string>> Connection::take_proxy_header() {
    std::array<std::uint8_t, max_proxy_header_bytes> bytes{};
    // Either form's shortest header is longer than this, so nothing of the
    // client's own bytes is read here.
    constexpr std::size_t shortest = 8;
    std::size_t have = 0;
    std::size_t want = shortest;
    std::optional<ProxyHeader> header;
    while (!header) {
        waiting_ = have == 0;
        const auto [error, got] =
            co_await asio::async_read(socket_, asio::buffer(bytes.data() + have, want - have), use_tuple);
        waiting_ = false;
        if (error) {
            quiet_ = true;  // a balancer's health check that closed, or a drain
            co_return std::unexpected(" " + receive_failure(error));
        }
        have += got;
        const auto decoded = decode_proxy_header(std::span(bytes).first(have));
        if (!decoded) {
            co_return std::unexpected(" closed: a PROXY header that cannot be read: " + decoded.error());
        }
        header = *decoded;
        if (header) {
            break;
        }
        want = std::min(proxy_header_bytes_to_read(std::span(bytes).first(have)), bytes.size());
        if (want <= have) {
            co_return std::unexpected(std::string(" closed: a PROXY header longer than any balancer sends"));
        }
    }
    const auto& source = header->source;
    if (!source) {
        // The balancer's own health check: counted as the balancer.
        quiet_ = true;
        std::error_code error;
        const auto peer = socket_.remote_endpoint(error);
        const Client balancer = error ? Client{"?", "?"} : client_of(peer.address());
        if (services_.limits.attribute(place_, balancer) != Admission::admitted) {
            co_return std::unexpected(std::string(" closed"));
        }
        address_ = balancer.address;
        co_return std::expected<void, std::string>{};
    }
    Client client = client_of(source->address());
    const Admission admission = services_.limits.attribute(place_, client);
    if (admission != Admission::admitted) {
        quiet_ = true;
        services_.metrics.refused(refusal_of(admission));
        services_.log.refused(client.address, services_.limits.refusal_text(admission), Clock::now());
        co_return std::unexpected(std::string(" closed at once"));
    }
    address_ = std::move(client.address);
    const auto host = source->address().to_string();
    peer_ =
        (source->address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(source->port()) + " via " + peer_;
    co_return std::expected<void, std::string>{};
}

asio::awaitable<Handled> Connection::answer_account(const wire::SealedBlob& message) {
    const auto started = Clock::now();
    const Requester requester{address_};
    const AccountService::Reply reply = co_await services_.accounts.answer(message, requester, services_.lanes);
    Handled handled{false, reply.log, reply.kind, reply.outcome};
    if (reply.answer) {
        stream_.begin_answer();
        const auto frame = wire::encode_message(*reply.answer);
        if (auto sent = co_await stream_.write(frame); !sent) {
            handled.log += ", " + std::string(reply.answer_kind) + " not sent: " + sent.error();
            handled.outcome = "failed";
        }
    }
    services_.metrics.account_request(std::chrono::duration<double>(Clock::now() - started).count());
    co_return handled;
}

std::string Connection::made_room_text() const {
    return "closed: no complete request yet, and the table was full (" +
           services_.limits.refusal_text(Admission::total_reached) + "): made room for a newer connection";
}

std::string Connection::receive_failure(const std::error_code& error) const {
    if (error == asio::error::operation_aborted && made_room_) {
        return made_room_text();
    }
    if (error == asio::error::eof) {
        return "closed by the client";
    }
    if (error == asio::error::operation_aborted && stopped_) {
        return "closed: the server stops";
    }
    return "closed: " + error.message();
}

std::string Connection::deadline_text() const {
    switch (phase_) {
        case Phase::first_frame:
            return " closed: no complete request within " + seconds_text(first_frame_timeout_) + " of connecting";
        case Phase::frame:
            return " closed: a request not complete within " + seconds_text(settings_.frame_timeout) +
                   " of its first byte";
        case Phase::idle:
            return " closed: idle for " + seconds_text(settings_.idle_timeout);
        case Phase::answering:
            return " closed: the client accepted less than " + grouped(settings_.slow_reader_bytes) + " bytes in " +
                   seconds_text(settings_.slow_reader_window);
    }
    return " closed";
}

Refusal refusal_of(Admission admission) {
    switch (admission) {
        case Admission::address_reached:
            return Refusal::address_limit;
        case Admission::network_reached:
            return Refusal::network_limit;
        case Admission::admitted:
        case Admission::total_reached:
            break;
    }
    return Refusal::total_limit;
}

}  // namespace talus::server
