/*
 * Supplies the POSIX socket calls behind connecting, listening and moving bytes. A client's
 * connection goes through resolve, open_socket and start_connect, and wait_connected finishes a
 * connect still in progress. Waits with a time limit share poll_for, which holds one deadline
 * across signals. Failures come back as the system's text, taken from errno right after the
 * failing call.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "../socket_system.hpp"
#include "../system_error.hpp"

namespace talus::platform {
namespace {

struct AddressListDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// Waits until one of the events comes or the time is up: whether it came.
// Interrupted waits go on until the same deadline.
std::expected<bool, std::string> poll_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd waiting{fd, events, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative time-out would make poll wait without end, so a deadline already passed
        // becomes 0, which only checks the current state.
        const int ready = poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready >= 0) {
            // poll also reports errors and hang-ups that were not asked for, so true means the
            // next call will not block, not that it will succeed.
            return ready > 0;
        }
        if (errno != EINTR) {
            return std::unexpected(last_system_error_text());
        }
    }
}

}  // namespace

namespace socket_system {

std::expected<ResolvedAddress, ConnectError> resolve(std::string_view address, Purpose purpose) {
    auto parts = split_host_port(address);
    if (!parts) {
        return std::unexpected(ConnectError{ConnectFailure::resolve, parts.error()});
    }
    const bool passive = purpose == Purpose::listen;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: it drops the addresses of a family that the machine
    // has only on loopback, so "[::1]:port" would not resolve on a machine
    // whose only other address is an IPv4 one.
    hints.ai_flags = passive ? AI_PASSIVE | AI_NUMERICHOST : 0;
    addrinfo* list = nullptr;
    // An empty host means "any address" only for a listener; a client hands
    // the resolver the empty name, which it refuses.
    const char* node = parts->host.empty() && passive ? nullptr : parts->host.c_str();
    const int rc = getaddrinfo(node, parts->port.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means the real cause is in errno; the other codes have their own texts from
        // gai_strerror.
        std::string detail = rc == EAI_SYSTEM ? last_system_error_text() : gai_strerror(rc);
        return std::unexpected(ConnectError{ConnectFailure::resolve, std::move(detail)});
    }
    // Frees the resolver's list on return, after first_address has read it.
    const AddressList owned(list);
    return first_address(owned.get());
}

std::intptr_t open_socket(const ResolvedAddress& address) {
    // SOCK_CLOEXEC keeps the socket out of programs the process starts, which could otherwise hold
    // the connection open.
    const int fd = socket(address.family, address.type | SOCK_CLOEXEC, address.protocol);
    return fd < 0 ? no_socket : fd;
}

std::string last_socket_error_text() { return last_system_error_text(); }

std::expected<void, std::string> set_blocking(std::intptr_t socket, bool blocking) {
    const int fd = static_cast<int>(socket);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) != 0) {
        return std::unexpected(last_system_error_text());
    }
    return {};
}

// True means connected at once, false means the connect is still under way and wait_connected must
// learn the outcome. Only a non-blocking socket gives EINPROGRESS.
std::expected<bool, std::string> start_connect(std::intptr_t socket, const ResolvedAddress& address) {
    if (::connect(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return std::unexpected(last_system_error_text());
    }
    return false;
}

std::expected<void, std::string> wait_connected(std::intptr_t socket, std::chrono::milliseconds timeout) {
    const int fd = static_cast<int>(socket);
    auto ready = poll_for(fd, POLLOUT, timeout);
    if (!ready) {
        return std::unexpected(ready.error());
    }
    if (!*ready) {
        return std::unexpected(system_error_text(ETIMEDOUT));
    }
    // A failed connect makes the socket writable too, so readiness alone proves nothing. SO_ERROR
    // holds the outcome: 0 for connected, otherwise an error number such as ECONNREFUSED.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        return std::unexpected(last_system_error_text());
    }
    if (pending != 0) {
        return std::unexpected(system_error_text(pending));
    }
    return {};
}

// Takes effect only when set before bind. It lets a restarted listener bind while old connections
// on the port are in TIME_WAIT.
void set_port_sharing(std::intptr_t socket) {
    const int on = 1;
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// Resets the caller's handle, so a second call does nothing and cannot close a reused descriptor
// number.
void close_socket(std::intptr_t& socket) {
    if (socket != no_socket) {
        ::close(static_cast<int>(socket));
        socket = no_socket;
    }
}

std::expected<void, std::string> set_timeout(std::intptr_t socket, int option, std::chrono::milliseconds timeout) {
    timeval value{};
    // Splits the time into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Zero
    // turns the time-out off.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (setsockopt(static_cast<int>(socket), SOL_SOCKET, option, &value, sizeof value) != 0) {
        return std::unexpected(last_system_error_text());
    }
    return {};
}

// May send fewer bytes than given; the count tells the caller where to go on.
std::expected<std::size_t, std::string> send_some(std::intptr_t socket, std::span<const std::uint8_t> bytes) {
    for (;;) {
        // MSG_NOSIGNAL: a peer that went away is an error here, not SIGPIPE.
        const ssize_t sent = ::send(static_cast<int>(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            return static_cast<std::size_t>(sent);
        }
        if (errno != EINTR) {
            return std::unexpected(last_system_error_text());
        }
    }
}

}  // namespace socket_system

std::expected<std::size_t, std::string> Connection::read_some(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t got = ::recv(static_cast<int>(socket_), buffer.data(), buffer.size(), 0);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return std::unexpected(last_system_error_text());
        }
    }
}

std::expected<bool, std::string> Connection::wait_readable(std::chrono::milliseconds timeout) {
    return poll_for(static_cast<int>(socket_), POLLIN, timeout);
}

void Connection::shutdown_send() { ::shutdown(static_cast<int>(socket_), SHUT_WR); }

std::expected<Connection, std::string> Listener::accept() {
    for (;;) {
        const int fd = ::accept4(static_cast<int>(socket_), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            return Connection(fd);
        }
        // ECONNABORTED means a client gave up before it was accepted, which is no reason to stop
        // listening.
        if (errno != EINTR && errno != ECONNABORTED) {
            return std::unexpected(last_system_error_text());
        }
    }
}

// On Linux this wakes a thread blocked in accept4. The descriptor stays open, so its number cannot
// be reused while that thread still uses it.
void Listener::shutdown() { ::shutdown(static_cast<int>(socket_), SHUT_RDWR); }

}  // namespace talus::platform
