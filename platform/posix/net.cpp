#include "../net.hpp"
#include "../system_error.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace talus::platform {
namespace {

struct AddressListDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

std::expected<AddressList, ConnectError> resolve(std::string_view address, int flags) {
    auto parts = split_host_port(address);
    if (!parts) {
        return std::unexpected(ConnectError{ConnectFailure::resolve, parts.error()});
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    // An empty host means "any address" only for a listener; a client hands
    // the resolver the empty name, which it refuses.
    const char* node = parts->host.empty() && (flags & AI_PASSIVE) != 0 ? nullptr : parts->host.c_str();
    const int rc = getaddrinfo(node, parts->port.c_str(), &hints, &list);
    if (rc != 0) {
        std::string detail = rc == EAI_SYSTEM ? last_system_error_text() : gai_strerror(rc);
        return std::unexpected(ConnectError{ConnectFailure::resolve, std::move(detail)});
    }
    AddressList owned(list);
    if (owned == nullptr) {
        return std::unexpected(ConnectError{ConnectFailure::no_address, "no address"});
    }
    return owned;
}

std::expected<void, std::string> set_timeout(std::intptr_t socket, int option, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (setsockopt(static_cast<int>(socket), SOL_SOCKET, option, &value, sizeof value) != 0) {
        return std::unexpected(last_system_error_text());
    }
    return {};
}

std::expected<void, std::string> set_blocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) != 0) {
        return std::unexpected(last_system_error_text());
    }
    return {};
}

std::string address_text(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "?";
    std::uint16_t port = 0;
    std::string text;
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        port = ntohs(v6.sin6_port);
        text.append("[").append(host).append("]");
    } else if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        port = ntohs(v4.sin_port);
        text.append(host);
    } else {
        return "?";
    }
    text.append(":").append(std::to_string(port));
    return text;
}

}  // namespace

std::expected<Connection, ConnectError> Connection::open(std::string_view address,
                                                         std::chrono::milliseconds connect_timeout) {
    // No AI_ADDRCONFIG: it drops the addresses of a family that the machine
    // has only on loopback, so "[::1]:port" would not resolve on a machine
    // whose only other address is an IPv4 one.
    auto list = resolve(address, 0);
    if (!list) {
        return std::unexpected(list.error());
    }
    // The first address only: a later one is never tried.
    const addrinfo& first = *list->get();
    const int fd = socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC, first.ai_protocol);
    if (fd < 0) {
        return std::unexpected(ConnectError{ConnectFailure::connect, last_system_error_text()});
    }
    Connection connection(fd);
    if (auto set = set_blocking(fd, false); !set) {
        return std::unexpected(ConnectError{ConnectFailure::connect, set.error()});
    }
    if (::connect(fd, first.ai_addr, first.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return std::unexpected(ConnectError{ConnectFailure::connect, last_system_error_text()});
        }
        pollfd waiting{fd, POLLOUT, 0};
        const auto deadline = std::chrono::steady_clock::now() + connect_timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const int ready = poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (ready > 0) {
                break;
            }
            if (ready == 0) {
                return std::unexpected(ConnectError{ConnectFailure::connect, system_error_text(ETIMEDOUT)});
            }
            if (errno != EINTR) {
                return std::unexpected(ConnectError{ConnectFailure::connect, last_system_error_text()});
            }
        }
        int pending = 0;
        socklen_t length = sizeof pending;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
            return std::unexpected(ConnectError{ConnectFailure::connect, last_system_error_text()});
        }
        if (pending != 0) {
            return std::unexpected(ConnectError{ConnectFailure::connect, system_error_text(pending)});
        }
    }
    if (auto set = set_blocking(fd, true); !set) {
        return std::unexpected(ConnectError{ConnectFailure::configure, set.error()});
    }
    return connection;
}

void Connection::close() {
    if (socket_ != no_socket) {
        ::close(static_cast<int>(socket_));
        socket_ = no_socket;
    }
}

std::expected<void, std::string> Connection::set_receive_timeout(std::chrono::milliseconds timeout) {
    return set_timeout(socket_, SO_RCVTIMEO, timeout);
}

std::expected<void, std::string> Connection::set_send_timeout(std::chrono::milliseconds timeout) {
    return set_timeout(socket_, SO_SNDTIMEO, timeout);
}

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
    pollfd waiting{static_cast<int>(socket_), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready >= 0) {
            return ready > 0;
        }
        if (errno != EINTR) {
            return std::unexpected(last_system_error_text());
        }
    }
}

std::expected<void, std::string> Connection::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that went away is an error here, not SIGPIPE.
        const ssize_t sent = ::send(static_cast<int>(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_system_error_text());
        }
        if (sent == 0) {
            return std::unexpected(write_zero_text);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return {};
}

std::string Connection::peer_text() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(static_cast<int>(socket_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "?";
    }
    return address_text(address);
}

void Connection::shutdown_send() { ::shutdown(static_cast<int>(socket_), SHUT_WR); }

std::expected<Listener, std::string> Listener::bind(std::string_view address) {
    auto list = resolve(address, AI_PASSIVE | AI_NUMERICHOST);
    if (!list) {
        return std::unexpected(list.error().detail);
    }
    const addrinfo& first = *list->get();
    const int fd = socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC, first.ai_protocol);
    if (fd < 0) {
        return std::unexpected(last_system_error_text());
    }
    Listener listener(fd);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, first.ai_addr, first.ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        return std::unexpected(last_system_error_text());
    }
    return listener;
}

void Listener::close() {
    if (socket_ != no_socket) {
        ::close(static_cast<int>(socket_));
        socket_ = no_socket;
    }
}

std::expected<Connection, std::string> Listener::accept() {
    for (;;) {
        const int fd = ::accept4(static_cast<int>(socket_), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            return Connection(fd);
        }
        if (errno != EINTR && errno != ECONNABORTED) {
            return std::unexpected(last_system_error_text());
        }
    }
}

std::uint16_t Listener::port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(static_cast<int>(socket_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

void Listener::shutdown() { ::shutdown(static_cast<int>(socket_), SHUT_RDWR); }

}  // namespace talus::platform
