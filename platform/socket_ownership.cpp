// What owning a socket means, the same on every system: a move leaves the
// source owning nothing, and the owner closes its socket (close() is the
// system's part).
#include "net.hpp"

#include <utility>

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

Listener::Listener(Listener&& other) noexcept : socket_(std::exchange(other.socket_, no_socket)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        close();
        socket_ = std::exchange(other.socket_, no_socket);
    }
    return *this;
}

Listener::~Listener() { close(); }

}  // namespace talus::platform
