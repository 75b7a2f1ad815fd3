// Socket addresses as log text and port numbers: getsockname, getpeername,
// inet_ntop and ntohs have one form on every system, so this is written once.
#include "socket_system.hpp"

namespace talus::platform {
namespace {

// "host:port", "[v6 host]:port", or "?" for another family.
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

enum class End { local, peer };

// The address of the socket's own end or its peer's; nothing when the system
// cannot say.
std::optional<sockaddr_storage> address_of(std::intptr_t socket, End end) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* name = reinterpret_cast<sockaddr*>(&address);
    const auto native = socket_system::native(socket);
    if ((end == End::local ? getsockname(native, name, &length) : getpeername(native, name, &length)) != 0) {
        return std::nullopt;
    }
    return address;
}

}  // namespace

std::string Connection::peer_text() const {
    const auto address = address_of(socket_, End::peer);
    return address ? address_text(*address) : "?";
}

std::uint16_t Listener::port() const {
    const auto address = address_of(socket_, End::local);
    if (!address) {
        return 0;
    }
    if (address->ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(*address).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(*address).sin_port);
}

}  // namespace talus::platform
