/*
 * Carries out one account exchange over IPv4 TCP from a source address the caller picks. The
 * request becomes JSON, is sealed into the first Noise NK handshake message with the build's
 * account key, and travels as a SealedBlob; the reply takes the reverse path through the same
 * handshake object and is parsed into a response. Any step that fails ends the exchange with its
 * error text, and the stream's destructor closes the socket on every path.
 */
#include "account_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/byte_stream.hpp"
#include "platform/bytes.hpp"
#include "server/src/account/account_key.hpp"
#include "server/src/account/noise_nk.hpp"
#include "server/src/wire/message.hpp"
#include "talus/build_settings.hpp"

namespace talus::testing {
namespace {

// A blocking socket bound to the source address before it connects.
class SourcedStream final : public platform::ByteStream {
public:
    // A failed call leaves a negative descriptor, which connect reports. SOCK_CLOEXEC keeps the
    // socket out of programs the test process executes.
    SourcedStream() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~SourcedStream() override {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }
    // The descriptor has one owner; a copy would close it twice, and the second close could hit an
    // unrelated file.
    SourcedStream(const SourcedStream&) = delete;
    SourcedStream& operator=(const SourcedStream&) = delete;

    std::expected<void, std::string> connect(const std::string& source, const std::string& server_address) {
        const auto colon = server_address.rfind(':');
        // The port stays zero, so bind lets the system choose the source port and only the address
        // is fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(std::stoi(server_address.substr(colon + 1))));
        if (socket_ < 0 || ::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
            ::inet_pton(AF_INET, server_address.substr(0, colon).c_str(), &remote.sin_addr) != 1) {
            return std::unexpected("bad address");
        }
        // Set before connecting, so that on Linux the send limit covers connect too. The 30
        // seconds apply to each call, not to the whole exchange.
        const timeval limit{30, 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(socket_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
            return std::unexpected(std::strerror(errno));
        }
        return {};
    }

    std::expected<void, std::string> read_exact(std::span<std::uint8_t> buffer) override {
        // TCP keeps no message boundaries, so recv may return fewer bytes than asked: 10 wanted
        // may come as 4 and then 6. An empty buffer succeeds without a call.
        for (std::size_t done = 0; done < buffer.size();) {
            const ssize_t got = ::recv(socket_, buffer.data() + done, buffer.size() - done, 0);
            // Zero means the peer closed its side; errno is not set then, so this case has its own
            // text.
            if (got == 0) {
                return std::unexpected(platform::unexpected_end_text);
            }
            if (got < 0) {
                return std::unexpected(std::strerror(errno));
            }
            done += static_cast<std::size_t>(got);
        }
        return {};
    }

    std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) override {
        for (std::size_t done = 0; done < bytes.size();) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a
            // SIGPIPE that would end the test process.
            const ssize_t sent = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) {
                return std::unexpected(std::strerror(errno));
            }
            done += static_cast<std::size_t>(sent);
        }
        return {};
    }

private:
    int socket_;
};

}  // namespace

std::expected<account::Response, std::string> call_account_from(const std::string& source,
                                                                const std::string& server_address,
                                                                const account::Request& request) {
    const auto key = account::parse_account_key(settings::account_key);
    if (!key) {
        return std::unexpected("the build's account key does not decode");
    }
    SourcedStream stream;
    if (auto connected = stream.connect(source, server_address); !connected) {
        return std::unexpected(connected.error());
    }
    // This object must live until the reply is read: it holds the ephemeral key and handshake
    // state that read_message needs to open the answer.
    noise::NkInitiator handshake(*key, {});
    auto first = handshake.write_message(bytes_of(account::request_to_json(request)));
    if (!first) {
        return std::unexpected(first.error());
    }
    if (auto sent = wire::send_message(stream, wire::SealedBlob{std::move(*first)}); !sent) {
        return std::unexpected(sent.error());
    }
    const auto answer = wire::receive_message(stream);
    if (!answer) {
        return std::unexpected(answer.error().detail);
    }
    // Any other message type decodes well but cannot carry the handshake's reply, so it is an
    // error.
    const auto* blob = std::get_if<wire::SealedBlob>(&*answer);
    if (blob == nullptr) {
        return std::unexpected("not a SealedBlob");
    }
    const auto payload = handshake.read_message(blob->bytes);
    if (!payload) {
        return std::unexpected(payload.error());
    }
    return account::parse_response({reinterpret_cast<const char*>(payload->data()), payload->size()});
}

}  // namespace talus::testing
