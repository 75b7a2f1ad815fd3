// What owning a socket means, the same on every system: a move leaves the
// source owning nothing, and the owner closes its socket (close_socket() is
// the system's part).
#include <utility>

#include "socket_system.hpp"

namespace talus::platform {

Connection::Connection(Connection&& other) noexcept : socket_(std::exchange(other.socket_, no_socket)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        socket_ = std::exchange(other.socket_, no_socket);
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() { socket_system::close_socket(socket_); }

Listener::Listener(Listener&& other) noexcept : socket_(std::exchange(other.socket_, no_socket)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        close();
        socket_ = std::exchange(other.socket_, no_socket);
    }
    return *this;
}

Listener::~Listener() { close(); }

void Listener::close() { socket_system::close_socket(socket_); }

}  // namespace talus::platform
