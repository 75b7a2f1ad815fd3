// talus-server behind a TCP load balancer: connections from a trusted
// balancer begin with a PROXY header (v1 or v2), and the client it names is
// the one limited and logged; anyone else sending a header is closed.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <thread>

#include "server/src/items/items.hpp"
#include "server/src/wire/message.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/item_client.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/text_file.hpp"

using namespace std::chrono_literals;
using talus::testing::ServerProcess;
using talus::testing::TempFolder;
using Bytes = std::vector<std::uint8_t>;
using asio::ip::tcp;

namespace {

// The port goes in high byte first: 5000 becomes 0x13 and 0x88. The 28 bytes are 16 of fixed
// header and the 12 of addresses and ports.
Bytes v2_header(std::array<std::uint8_t, 4> source, std::uint16_t port) {
    // v2 PROXY, TCP over IPv4, 12 address bytes: source, destination 127.0.0.1,
    // source port, destination port 27015.
    const std::array<std::uint8_t, 28> header{0x0D,
                                              0x0A,
                                              0x0D,
                                              0x0A,
                                              0x00,
                                              0x0D,
                                              0x0A,
                                              0x51,
                                              0x55,
                                              0x49,
                                              0x54,
                                              0x0A,
                                              0x21,
                                              0x11,
                                              0x00,
                                              0x0C,
                                              source[0],
                                              source[1],
                                              source[2],
                                              source[3],
                                              127,
                                              0,
                                              0,
                                              1,
                                              static_cast<std::uint8_t>(port >> 8),
                                              static_cast<std::uint8_t>(port),
                                              0x69,
                                              0x87};
    return {header.begin(), header.end()};
}

// This header carries no addresses, so it names no client. The health check at the end of the test
// sends it alone, with no request behind it.
const Bytes v2_local{0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A, 0x20, 0x00, 0x00, 0x00};

Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

Bytes latest_request() {
    return talus::wire::encode_message(talus::wire::FileRequest{"@latest", talus::settings::access_token});
}

struct Client {
    asio::io_context io;
    // The socket is built from io, so io has to be declared first and destroyed last.
    tcp::socket socket{io};
    Client(const std::string& source, const ServerProcess& server) {
        const auto target = talus::testing::target_of(server);
        socket.open(tcp::v4());
        socket.bind({asio::ip::make_address(source), 0});
        socket.connect({asio::ip::make_address(target.host), target.port});
    }
    void send(const Bytes& bytes) { asio::write(socket, asio::buffer(bytes)); }
    // The answer's length prefix, or nothing when the server closed first.
    std::optional<std::uint32_t> answer_length() {
        std::array<std::uint8_t, 4> length{};
        std::error_code error;
        // Passing an error code turns a close or a reset into an empty result where the other
        // overload would throw. The client sets no time limit here, so a server that neither
        // answers nor closes would block the test.
        asio::read(socket, asio::buffer(length), error);
        if (error) {
            return std::nullopt;
        }
        return talus::items::decode_length(length);
    }
};

}  // namespace

TEST(ServerProxy, TheBalancersClientIsTheOneLimitedAndLogged) {
    TempFolder releases;
    // Plain files are enough here, with no signed release, because the clients read only the
    // length of an answer and never its content.
    talus::testing::write_text_file(releases.path() / "TALUS.exe", "game");
    talus::testing::write_text_file(releases.path() / "latest", "a description");
    ServerProcess server(releases.path(),
                         {"--proxy-protocol", "127.0.0.1/32", "--max-per-address", "2", "--first-frame-timeout", "2"});
    struct Case {
        std::string_view what;
        std::string source;  // the connection's own address
        Bytes sent;
        bool answered;
        std::string_view logged;  // in the server's log afterwards; empty: nothing asked
    };
    const Case cases[] = {
        {"v2 from the balancer", "127.0.0.1", v2_header({127, 0, 0, 2}, 5000), true, "127.0.0.2:5000 via 127.0.0.1:"},
        {"v1 from the balancer", "127.0.0.1", text_bytes("PROXY TCP4 127.0.0.3 127.0.0.1 5001 27015\r\n"), true,
         "127.0.0.3:5001 via 127.0.0.1:"},
        {"the balancer without a header", "127.0.0.1", {}, false, "closed: a PROXY header that cannot be read"},
        {"a header from an address not trusted", "127.0.0.9", v2_header({127, 0, 0, 2}, 5002), false,
         "closed: a PROXY header from an address not trusted to send one"},
        {"no header from an address not trusted", "127.0.0.8", {}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Client client(c.source, server);
            // Header and request leave in one write, so the server has to keep the bytes that
            // follow the header and read them as the request.
            Bytes sent = c.sent;
            const Bytes request = latest_request();
            sent.insert(sent.end(), request.begin(), request.end());
            client.send(sent);
            EXPECT_EQ(client.answer_length().has_value(), c.answered);
        }  // closed: the connection's line is written
        if (!c.logged.empty()) {
            EXPECT_NE(server.wait_for_log_text(c.logged, 5s).find(c.logged), std::string::npos) << server.log();
        }
    }

    // Two connections at once per client: a third for the same client through
    // the balancer is closed, one for another client is served.
    std::vector<std::unique_ptr<Client>> held;
    // These two send a header and no request, so they stay open until the first-frame limit of 2
    // s. Their ports differ, 6000 and 6001, but both count for 127.0.0.4. Each client sits behind
    // a pointer because its io_context cannot be moved.
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<Client>("127.0.0.1", server));
        held.back()->send(v2_header({127, 0, 0, 4}, static_cast<std::uint16_t>(6000 + i)));
    }
    // The server learns the client's address only by reading the header, so it gets time to do
    // that. The pause has to stay well under 2 s, or the held connections would be gone before the
    // third one asks.
    std::this_thread::sleep_for(200ms);
    Client third("127.0.0.1", server);
    third.send(v2_header({127, 0, 0, 4}, 6002));
    third.send(latest_request());
    EXPECT_FALSE(third.answer_length().has_value());
    Client other("127.0.0.1", server);
    other.send(v2_header({127, 0, 0, 5}, 6003));
    other.send(latest_request());
    EXPECT_TRUE(other.answer_length().has_value());

    // A health check leaves no line of its own.
    const std::size_t lines_before = server.log().size();
    {
        Client check("127.0.0.1", server);
        check.send(v2_local);
    }
    // The pause gives an unwanted line time to appear. It also has to end before the held
    // connections reach their 2 s limit, since their closing would add to the log.
    std::this_thread::sleep_for(300ms);
    const std::string log = server.log();
    EXPECT_EQ(log.size(), lines_before) << log.substr(lines_before);
}
