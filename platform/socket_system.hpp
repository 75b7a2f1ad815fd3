#pragma once

// The small per-system hooks under the socket logic that is the same on every
// system (connection_open.cpp, socket_address.cpp); each system's net.cpp
// defines them. Only platform code includes this header.

// winsock2.h before ws2tcpip.h, and before anything that brings windows.h.
// clang-format off
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
// clang-format on

#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net.hpp"

namespace talus::platform::socket_system {

// The socket as the system's own calls take it; the socket calls that have
// one form on every system use it directly.
#ifdef _WIN32
using NativeSocket = SOCKET;
#else
using NativeSocket = int;
#endif
inline NativeSocket native(std::intptr_t socket) { return static_cast<NativeSocket>(socket); }

// The first address the resolver answered with, copied out of its list: a
// later one is never tried.
struct ResolvedAddress {
    int family = 0;
    int type = 0;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

// The first entry of the resolver's list (addrinfo, or ADDRINFOW on Windows).
template <class AddressInfo>
[[nodiscard]] std::expected<ResolvedAddress, ConnectError> first_address(const AddressInfo* list) {
    if (list == nullptr) {
        return std::unexpected(ConnectError{ConnectFailure::no_address, "no address"});
    }
    ResolvedAddress first;
    first.family = list->ai_family;
    first.type = list->ai_socktype;
    first.protocol = list->ai_protocol;
    first.length = static_cast<socklen_t>(list->ai_addrlen);
    std::memcpy(&first.address, list->ai_addr, list->ai_addrlen);
    return first;
}

enum class Purpose {
    connect,  // any host name; an empty one is refused
    listen,   // numeric hosts only; an empty one means any address
};

[[nodiscard]] std::expected<ResolvedAddress, ConnectError> resolve(std::string_view address, Purpose purpose);

// A new socket for the address that child programs do not inherit, or
// no_socket (last_socket_error_text() says why).
[[nodiscard]] std::intptr_t open_socket(const ResolvedAddress& address);

// The text of the calling thread's last socket error.
[[nodiscard]] std::string last_socket_error_text();

[[nodiscard]] std::expected<void, std::string> set_blocking(std::intptr_t socket, bool blocking);

// Starts connecting a non-blocking socket: true when it is connected at once,
// false when the connection is still under way.
[[nodiscard]] std::expected<bool, std::string> start_connect(std::intptr_t socket, const ResolvedAddress& address);

// Waits until a connection under way is made or has failed, at most timeout.
[[nodiscard]] std::expected<void, std::string> wait_connected(std::intptr_t socket, std::chrono::milliseconds timeout);

// Sets the listening socket's rule for sharing its port with other sockets;
// best effort, as a failure leaves the system's default.
void set_port_sharing(std::intptr_t socket);

// Closes the socket unless it owns nothing; it owns nothing afterwards.
void close_socket(std::intptr_t& socket);

// Sets SO_RCVTIMEO or SO_SNDTIMEO.
[[nodiscard]] std::expected<void, std::string> set_timeout(std::intptr_t socket, int option,
                                                           std::chrono::milliseconds timeout);

// One send call: how many bytes it took. Interrupted calls are repeated.
[[nodiscard]] std::expected<std::size_t, std::string> send_some(std::intptr_t socket,
                                                                std::span<const std::uint8_t> bytes);

}  // namespace talus::platform::socket_system
