/*
 * Tests the splitting of addresses and real TCP connections over the loopback interface, with a
 * thread of the same process as the peer. Listeners bind to port 0, so the system picks a free
 * port, and the tests build the address to connect to from the port it reports. The peer threads
 * use local variables of their test and are joined before it ends. Failures are told apart by
 * their kind or by the system's error text.
 */
#include "platform/net.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/bytes.hpp"

using talus::bytes_of;

using namespace std::chrono_literals;
using talus::platform::ConnectFailure;
using talus::platform::Connection;
using talus::platform::Listener;

namespace {

struct Loopback {
    // Binding happens when the object is made, so a client can connect before anyone calls accept.
    // A failed bind throws through value().
    Listener listener = Listener::bind("127.0.0.1:0").value();
    std::string address() const { return "127.0.0.1:" + std::to_string(listener.port()); }
};

}  // namespace

// Splitting at the last colon keeps the colons of an IPv6 host, whose brackets are removed. The
// port is normalised, so "000080" becomes "80", and its range is judged by value: "0000065536" is
// refused despite the leading zeros.
TEST(HostPort, SplitsAtTheLastColon) {
    struct Case {
        std::string_view address;
        bool ok;
        std::string_view host;
        std::string_view port;
    };
    const Case cases[] = {
        {"127.0.0.1:27015", true, "127.0.0.1", "27015"},
        {"[::1]:80", true, "::1", "80"},
        {"example:0", true, "example", "0"},
        {"example:65535", true, "example", "65535"},
        {"example:000080", true, "example", "80"},
        {"example:65536", false, "", ""},
        {"example:0000065536", false, "", ""},
        {"example:http", false, "", ""},
        {"example:", false, "", ""},
        {"example", false, "", ""},
        {"example:-1", false, "", ""},
        {"example:123456", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto parts = talus::platform::split_host_port(c.address);
        // ASSERT and not EXPECT, because the parts are dereferenced below.
        ASSERT_EQ(parts.has_value(), c.ok) << c.address;
        if (c.ok) {
            EXPECT_EQ(parts->host, c.host);
            EXPECT_EQ(parts->port, c.port);
        }
    }
}

TEST(Connection, ReadExactJoinsShortReadsAndReportsAnEarlyClose) {
    Loopback server;
    // An ASSERT that fails in this lambda ends only the peer thread, so the main thread still
    // reaches its own checks.
    std::thread peer([&] {
        auto accepted = server.listener.accept();
        ASSERT_TRUE(accepted.has_value());
        // Three separate sends so that the reader sees short reads.
        for (std::string_view part : {"ab", "cd", "ef"}) {
            ASSERT_TRUE(accepted->write_all(bytes_of(part)).has_value());
            // The pause makes it likely that the parts arrive separately; the expected results are
            // the same if they are joined.
            std::this_thread::sleep_for(10ms);
        }
    });
    auto connection = Connection::open(server.address(), 2s);
    ASSERT_TRUE(connection.has_value());
    // Four bytes need the first two parts, "ab" and "cd".
    std::array<std::uint8_t, 4> first{};
    ASSERT_TRUE(connection->read_exact(first).has_value());
    EXPECT_EQ(std::string(first.begin(), first.end()), "abcd");
    std::array<std::uint8_t, 4> second{};
    // Only "ef" is left when the peer closes. Two of four bytes must count as an error and not as
    // a short success.
    const auto early = connection->read_exact(second);
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error(), talus::platform::unexpected_end_text);
    peer.join();
}

TEST(Connection, WriteAllSendsEverythingAndTheReceiveTimeoutFires) {
    Loopback server;
    // 4 MiB take the peer at least 64 reads of 65536 bytes, and far more than one send is likely
    // to accept, so write_all has to carry on after partial sends.
    std::vector<std::uint8_t> big(4 << 20, 0x5a);
    std::size_t received = 0;
    std::promise<void> reader_done;
    std::thread peer([&, done = reader_done.get_future()] {
        auto accepted = server.listener.accept();
        ASSERT_TRUE(accepted.has_value());
        std::array<std::uint8_t, 65536> buffer{};
        for (;;) {
            auto got = accepted->read_some(buffer);
            if (!got || *got == 0) {
                break;
            }
            received += *got;
        }
        // Stay open and silent so that the reader's time-out is what ends it.
        done.wait();
    });
    {
        auto connection = Connection::open(server.address(), 2s);
        ASSERT_TRUE(connection.has_value());
        ASSERT_TRUE(connection->write_all(big).has_value());
        ASSERT_TRUE(connection->set_receive_timeout(100ms).has_value());
        // Ends only the sending direction: the peer's read_some returns 0 and leaves its loop,
        // while this side can still wait for data.
        connection->shutdown_send();
        std::array<std::uint8_t, 1> nothing{};
        const auto started = std::chrono::steady_clock::now();
        const auto timed_out = connection->read_exact(nothing);
        ASSERT_FALSE(timed_out.has_value());
        // The code in the text shows a system error, which tells the time-out from a close by the
        // peer.
        EXPECT_NE(timed_out.error().find("(os error "), std::string::npos) << timed_out.error();
        // Ten milliseconds less than the time-out allow for coarse timers, but a call that returns
        // at once still fails.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 90ms);
    }
    // Must come before the join, since the peer waits for it. The received count is read only
    // after the join, when the thread can no longer change it.
    reader_done.set_value();
    peer.join();
    EXPECT_EQ(received, big.size());
}

TEST(Connection, OpenFailsWithTheRightKind) {
    // A port that was just free: nothing listens there any more.
    std::uint16_t closed_port = 0;
    {
        Loopback probe;
        closed_port = probe.listener.port();
    }
    struct Case {
        std::string address;
        ConnectFailure failure;
    };
    // An address that cannot be split counts as a resolve failure, even where the host is numeric
    // and needs no lookup. Only the first row gets as far as connecting.
    const Case cases[] = {
        {"127.0.0.1:" + std::to_string(closed_port), ConnectFailure::connect},
        {"127.0.0.1:port", ConnectFailure::resolve},
        {"127.0.0.1", ConnectFailure::resolve},
        // A client's empty host names nothing.
        {std::string(":").append(std::to_string(closed_port)), ConnectFailure::resolve},
    };
    for (const Case& c : cases) {
        const auto connection = Connection::open(c.address, 2s);
        ASSERT_FALSE(connection.has_value()) << c.address;
        EXPECT_EQ(connection.error().failure, c.failure) << c.address << ": " << connection.error().detail;
    }
}

TEST(Connection, SystemErrorTextsEndWithTheCode) {
    Loopback probe;
    const auto port = probe.listener.port();
    // The new listener is bound before the old one is replaced, so it cannot be given the same
    // port. The old port is then closed and the connection below is refused.
    probe.listener = Listener::bind("127.0.0.1:0").value();  // frees the port
    const auto refused = Connection::open("127.0.0.1:" + std::to_string(port), 2s);
    ASSERT_FALSE(refused.has_value());
    // The system's own description, then the code: "... (os error N)".
    const std::string& detail = refused.error().detail;
    // Searches from the end, because the system's description may itself contain brackets.
    const auto at = detail.rfind(" (os error ");
    ASSERT_NE(at, std::string::npos) << detail;
    // A position of zero would mean that the code stands there without a description.
    ASSERT_GT(at, 0u) << detail;
    EXPECT_EQ(detail.back(), ')');
    // The searched text has 11 characters, so the number starts right behind it, and stoi stops at
    // the closing bracket.
    EXPECT_NE(std::stoi(detail.substr(at + 11)), 0) << detail;
}
