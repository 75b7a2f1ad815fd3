#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "byte_stream.hpp"

namespace talus::platform {

// Why a connection could not be opened; callers map these to their own texts.
enum class ConnectFailure {
    resolve,     // the text is not "host:port", the port is not a number, or the resolver failed
    no_address,  // the resolver answered with an empty list
    connect,     // refused, unreachable, or not completed in time
    configure,   // the socket could not be set up
};

struct ConnectError {
    ConnectFailure failure;
    std::string detail;  // the system's text, for logs and tools
};

// Splits "host:port" or "[v6 host]:port" at the last colon. No default port is
// added here: that is a rule of the release protocol, not of the transport.
struct HostPort {
    std::string host;
    std::string port;
};
[[nodiscard]] std::expected<HostPort, std::string> split_host_port(std::string_view address);

// A socket handle that owns nothing: -1 on POSIX, INVALID_SOCKET on Windows.
inline constexpr std::intptr_t no_socket = -1;

// One TCP stream, closed on destruction on every path. Movable, not copyable.
class Connection final : public ByteStream {
public:
    // Resolves with the system resolver and connects to the first address only,
    // waiting at most connect_timeout.
    [[nodiscard]] static std::expected<Connection, ConnectError> open(std::string_view address,
                                                                      std::chrono::milliseconds connect_timeout);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() override;

    // Per-call time-outs of the socket: a receive or send call that waits
    // longer fails with the system's time-out text.
    [[nodiscard]] std::expected<void, std::string> set_receive_timeout(std::chrono::milliseconds timeout);
    [[nodiscard]] std::expected<void, std::string> set_send_timeout(std::chrono::milliseconds timeout);

    [[nodiscard]] std::expected<void, std::string> read_exact(std::span<std::uint8_t> buffer) override;
    [[nodiscard]] std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) override;

    // One receive call: at least one byte, or 0 when the peer closed.
    [[nodiscard]] std::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> buffer);

    // Waits at most `timeout` for something to receive (or the peer closing):
    // true when read_some would not wait, false when the time ran out.
    [[nodiscard]] std::expected<bool, std::string> wait_readable(std::chrono::milliseconds timeout);

    // The peer's address as "host:port", for log lines.
    [[nodiscard]] std::string peer_text() const;

    // The native socket, for platform code that streams files (sendfile).
    [[nodiscard]] std::intptr_t native_handle() const { return socket_; }

    // Stops further sends; the peer sees the end of the stream.
    void shutdown_send();

private:
    friend class Listener;
    explicit Connection(std::intptr_t socket) : socket_(socket) {}
    void close();

    std::intptr_t socket_;
};

// A listening TCP socket for the server side.
class Listener {
public:
    // Binds "host:port" (port 0 picks a free one) and listens.
    [[nodiscard]] static std::expected<Listener, std::string> bind(std::string_view address);

    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    // Waits for the next connection; interrupted waits are retried.
    [[nodiscard]] std::expected<Connection, std::string> accept();

    // The bound port (useful after binding port 0).
    [[nodiscard]] std::uint16_t port() const;

    // Makes a blocked accept() return with an error; safe from another thread.
    void shutdown();

private:
    explicit Listener(std::intptr_t socket) : socket_(socket) {}
    void close();

    std::intptr_t socket_;
};

}  // namespace talus::platform
