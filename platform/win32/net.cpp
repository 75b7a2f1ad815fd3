#include "../socket_system.hpp"

// socket_system.hpp has brought winsock2.h, so windows.h does not bring the
// old winsock.h.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <utility>

#include "../system_error.hpp"
#include "wide_text.hpp"

namespace talus::platform {

using socket_system::last_socket_error_text;
using socket_system::native;

namespace {

static_assert(static_cast<std::intptr_t>(INVALID_SOCKET) == no_socket);

// Winsock is started once per process, by the first caller, and left running
// until the process ends (other threads may still hold sockets then).
std::expected<void, std::string> start_winsock() {
    static std::once_flag once;
    static int failure = 0;
    std::call_once(once, [] {
        WSADATA data{};
        failure = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (failure != 0) {
        return std::unexpected(system_error_text(failure));
    }
    return {};
}

// The wide resolver: the narrow one would read the host name in the ANSI
// code page, not as the UTF-8 it is.
struct AddressListDeleter {
    void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};
using AddressList = std::unique_ptr<ADDRINFOW, AddressListDeleter>;

// One socket call moves at most INT_MAX bytes.
int call_size(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

namespace socket_system {

std::string last_socket_error_text() { return system_error_text(WSAGetLastError()); }

std::expected<ResolvedAddress, ConnectError> resolve(std::string_view address, Purpose purpose) {
    if (auto started = start_winsock(); !started) {
        return std::unexpected(ConnectError{ConnectFailure::resolve, started.error()});
    }
    auto parts = split_host_port(address);
    if (!parts) {
        return std::unexpected(ConnectError{ConnectFailure::resolve, parts.error()});
    }
    // No AI_ADDRCONFIG here: Windows does not count loopback as a configured
    // address, so a machine without a network could not reach 127.0.0.1.
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const bool passive = purpose == Purpose::listen;
    hints.ai_flags = passive ? AI_PASSIVE | AI_NUMERICHOST : 0;
    ADDRINFOW* list = nullptr;
    // An empty host means "any address" only for a listener. For a client it
    // names nothing; Winsock's resolver would answer the empty name with the
    // local machine's addresses, so it is refused here, as POSIX resolvers do.
    if (parts->host.empty() && !passive) {
        return std::unexpected(ConnectError{ConnectFailure::resolve, system_error_text(WSAHOST_NOT_FOUND)});
    }
    const std::wstring host = win32::to_wide(parts->host);
    const std::wstring port = win32::to_wide(parts->port);
    const int rc = GetAddrInfoW(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        // GetAddrInfoW answers with a Winsock error code.
        return std::unexpected(ConnectError{ConnectFailure::resolve, system_error_text(rc)});
    }
    const AddressList owned(list);
    return first_address(owned.get());
}

// Overlapped, because Winsock honours SO_RCVTIMEO and SO_SNDTIMEO only on
// such sockets; not inherited, because the game and clip must never hold ours.
std::intptr_t open_socket(const ResolvedAddress& address) {
    return static_cast<std::intptr_t>(WSASocketW(address.family, address.type, address.protocol, nullptr, 0,
                                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

std::expected<void, std::string> set_blocking(std::intptr_t socket, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    if (ioctlsocket(native(socket), FIONBIO, &non_blocking) != 0) {
        return std::unexpected(last_socket_error_text());
    }
    return {};
}

std::expected<bool, std::string> start_connect(std::intptr_t socket, const ResolvedAddress& address) {
    if (::connect(native(socket), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
        return true;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        return std::unexpected(last_socket_error_text());
    }
    return false;
}

// Waits until a non-blocking connect has finished or the time is up; a failed
// connect shows up in the exception set, a completed one in the write set.
std::expected<void, std::string> wait_connected(std::intptr_t socket, std::chrono::milliseconds timeout) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(native(socket), &writable);
    FD_SET(native(socket), &failed);
    const auto count = std::max<std::int64_t>(timeout.count(), 0);
    timeval wait{};
    wait.tv_sec = static_cast<long>(count / 1000);
    wait.tv_usec = static_cast<long>((count % 1000) * 1000);
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == 0) {
        return std::unexpected(system_error_text(WSAETIMEDOUT));
    }
    if (ready == SOCKET_ERROR) {
        return std::unexpected(last_socket_error_text());
    }
    int pending = 0;
    int length = sizeof pending;
    if (getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0) {
        return std::unexpected(last_socket_error_text());
    }
    if (pending != 0) {
        return std::unexpected(system_error_text(pending));
    }
    if (FD_ISSET(native(socket), &failed)) {
        return std::unexpected(system_error_text(WSAECONNREFUSED));
    }
    return {};
}

// SO_REUSEADDR would let another program take over the port on Windows;
// exclusive use is the safe form of the same intent.
void set_port_sharing(std::intptr_t socket) {
    const BOOL on = TRUE;
    setsockopt(native(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

void close_socket(std::intptr_t& socket) {
    if (socket != no_socket) {
        closesocket(native(socket));
        socket = no_socket;
    }
}

std::expected<void, std::string> set_timeout(std::intptr_t socket, int option, std::chrono::milliseconds timeout) {
    // Winsock takes the time-out as a DWORD of milliseconds; 0 means none.
    const DWORD value = static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, MAXDWORD));
    if (setsockopt(native(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
        return std::unexpected(last_socket_error_text());
    }
    return {};
}

std::expected<std::size_t, std::string> send_some(std::intptr_t socket, std::span<const std::uint8_t> bytes) {
    for (;;) {
        const int sent =
            ::send(native(socket), reinterpret_cast<const char*>(bytes.data()), call_size(bytes.size()), 0);
        if (sent != SOCKET_ERROR) {
            return static_cast<std::size_t>(sent);
        }
        if (WSAGetLastError() != WSAEINTR) {
            return std::unexpected(last_socket_error_text());
        }
    }
}

}  // namespace socket_system

std::expected<std::size_t, std::string> Connection::read_some(std::span<std::uint8_t> buffer) {
    for (;;) {
        const int got = ::recv(native(socket_), reinterpret_cast<char*>(buffer.data()), call_size(buffer.size()), 0);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (WSAGetLastError() != WSAEINTR) {
            return std::unexpected(last_socket_error_text());
        }
    }
}

std::expected<bool, std::string> Connection::wait_readable(std::chrono::milliseconds timeout) {
    WSAPOLLFD waiting{native(socket_), POLLRDNORM, 0};
    const int ready = WSAPoll(&waiting, 1, static_cast<INT>(std::clamp<std::int64_t>(timeout.count(), 0, INT_MAX)));
    if (ready == SOCKET_ERROR) {
        return std::unexpected(last_socket_error_text());
    }
    return ready > 0;
}

void Connection::shutdown_send() { ::shutdown(native(socket_), SD_SEND); }

std::expected<Connection, std::string> Listener::accept() {
    for (;;) {
        const std::intptr_t listening = std::atomic_ref(socket_).load();
        const SOCKET accepted = ::accept(native(listening), nullptr, nullptr);
        if (accepted != INVALID_SOCKET) {
            SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
            return Connection(static_cast<std::intptr_t>(accepted));
        }
        const int error = WSAGetLastError();
        if (error != WSAEINTR && error != WSAECONNRESET) {
            return std::unexpected(system_error_text(error));
        }
        if (std::atomic_ref(socket_).load() == no_socket) {
            return std::unexpected(system_error_text(WSAENOTSOCK));
        }
    }
}

// Winsock does not wake a blocked accept on shutdown() of a listening socket;
// closing it does. The handle is taken out first so that the destructor and a
// retried accept never use it again.
void Listener::shutdown() {
    const std::intptr_t listening = std::atomic_ref(socket_).exchange(no_socket);
    if (listening != no_socket) {
        closesocket(native(listening));
    }
}

}  // namespace talus::platform
