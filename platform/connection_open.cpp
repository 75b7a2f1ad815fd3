// Opening and setting up a connection and a listener, the same steps on every
// system over the hooks in socket_system.hpp.
#include "socket_system.hpp"

namespace talus::platform {

// Tries the one address that resolve yields, with no second attempt. A resolve error is passed on
// as it is; later failures are reported as connect, except the return to blocking mode, which is
// configure.
std::expected<Connection, ConnectError> Connection::open(std::string_view address,
                                                         std::chrono::milliseconds connect_timeout) {
    auto first = socket_system::resolve(address, socket_system::Purpose::connect);
    if (!first) {
        return std::unexpected(first.error());
    }
    const std::intptr_t socket = socket_system::open_socket(*first);
    if (socket == no_socket) {
        return std::unexpected(ConnectError{ConnectFailure::connect, socket_system::last_socket_error_text()});
    }
    // Takes the handle before the steps that can fail, since the early returns below do not close
    // the socket themselves.
    Connection connection(socket);
    // Non-blocking while connecting, so that the wait is bounded by connect_timeout.
    if (auto set = socket_system::set_blocking(socket, false); !set) {
        return std::unexpected(ConnectError{ConnectFailure::connect, set.error()});
    }
    auto connected = socket_system::start_connect(socket, *first);
    if (!connected) {
        return std::unexpected(ConnectError{ConnectFailure::connect, connected.error()});
    }
    // False means the connection is still being made; one that completed at once skips the wait.
    if (!*connected) {
        if (auto waited = socket_system::wait_connected(socket, connect_timeout); !waited) {
            return std::unexpected(ConnectError{ConnectFailure::connect, waited.error()});
        }
    }
    // read_exact and write_all treat every error as final, so a socket left non-blocking would
    // fail whenever no data is waiting.
    if (auto set = socket_system::set_blocking(socket, true); !set) {
        return std::unexpected(ConnectError{ConnectFailure::configure, set.error()});
    }
    return connection;
}

// Limits a single receive, not a whole read_exact: with 5 s set, ten bytes arriving 4 s apart
// still succeed after about 40 s.
std::expected<void, std::string> Connection::set_receive_timeout(std::chrono::milliseconds timeout) {
    return socket_system::set_timeout(socket_, SO_RCVTIMEO, timeout);
}

std::expected<void, std::string> Connection::set_send_timeout(std::chrono::milliseconds timeout) {
    return socket_system::set_timeout(socket_, SO_SNDTIMEO, timeout);
}

std::expected<Listener, std::string> Listener::bind(std::string_view address) {
    auto first = socket_system::resolve(address, socket_system::Purpose::listen);
    if (!first) {
        return std::unexpected(first.error().detail);
    }
    const std::intptr_t socket = socket_system::open_socket(*first);
    if (socket == no_socket) {
        return std::unexpected(socket_system::last_socket_error_text());
    }
    Listener listener(socket);
    // Has to come before bind, which is where the system decides whether the port may be taken.
    socket_system::set_port_sharing(socket);
    const auto native = socket_system::native(socket);
    // listen runs only if bind succeeded, and the error text is fetched before another socket call
    // can replace it.
    if (::bind(native, reinterpret_cast<const sockaddr*>(&first->address), first->length) != 0 ||
        ::listen(native, SOMAXCONN) != 0) {
        return std::unexpected(socket_system::last_socket_error_text());
    }
    return listener;
}

}  // namespace talus::platform
