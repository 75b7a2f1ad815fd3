// talus-server's connection table alone: the keys a client counts under, the
// bounds in all, per address and per network, the place a full table gives
// away, and the count it keeps exact through all of it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/limits.hpp"

using talus::server::Admission;
using talus::server::Client;
using talus::server::client_of;
using talus::server::ConnectionLimits;

namespace {

Client client(const char* address) { return client_of(asio::ip::make_address(address)); }

}  // namespace

TEST(ConnectionTable, CountsAClientByItsAddressAndItsNetwork) {
    struct Case {
        const char* address;
        const char* counted_as;
        const char* network;
    };
    const Case cases[] = {
        {"192.0.2.77", "192.0.2.77", "192.0.2.0/24"},
        {"::ffff:192.0.2.77", "192.0.2.77", "192.0.2.0/24"},  // mapped IPv4 is IPv4
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64", "2001:db8:1::/48"},
        {"2001:db8:1:ffff::1", "2001:db8:1:ffff::/64", "2001:db8:1::/48"},
        {"::1", "::/64", "::/48"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const Client counted = client(c.address);
        EXPECT_EQ(counted.address, c.counted_as);
        EXPECT_EQ(counted.network, c.network);
    }
}

TEST(ConnectionTable, EachBoundRefusesWhatItCountsAndGivesBackWhatEnds) {
    ConnectionLimits limits({.total = 4, .per_address = 2, .per_network = 3});
    // Connections that have sent their first request: none is for the taking.
    const auto answering = [&limits](const char* address) {
        const auto admitted = limits.admit(client(address));
        if (admitted.admission == Admission::admitted) {
            EXPECT_TRUE(limits.first_request_arrived(admitted.place));
        }
        return admitted;
    };
    const auto first = answering("192.0.2.1");
    ASSERT_EQ(first.admission, Admission::admitted);
    ASSERT_EQ(answering("192.0.2.1").admission, Admission::admitted);
    EXPECT_EQ(answering("192.0.2.1").admission, Admission::address_reached);
    ASSERT_EQ(answering("192.0.2.2").admission, Admission::admitted);
    EXPECT_EQ(answering("192.0.2.3").admission, Admission::network_reached);
    ASSERT_EQ(answering("198.51.100.1").admission, Admission::admitted);
    EXPECT_EQ(answering("203.0.113.1").admission, Admission::total_reached);
    EXPECT_EQ(limits.open(), 4U);
    // A refusal takes nothing; an end gives its place back, in all and in its network.
    limits.release(first.place);
    EXPECT_EQ(limits.open(), 3U);
    EXPECT_EQ(answering("192.0.2.3").admission, Admission::admitted);
    EXPECT_EQ(limits.refusal_text(Admission::network_reached), "3 at once per network");
}

TEST(ConnectionTable, ABalancersConnectionCountsInTheTotalUntilItsClientIsNamed) {
    ConnectionLimits limits({.total = 3, .per_address = 1, .per_network = 8});
    ASSERT_EQ(limits.admit(client("192.0.2.1")).admission, Admission::admitted);
    const auto unnamed = limits.admit(Client{});
    ASSERT_EQ(unnamed.admission, Admission::admitted);
    EXPECT_EQ(limits.attribute(unnamed.place, client("192.0.2.1")), Admission::address_reached);
    EXPECT_EQ(limits.attribute(unnamed.place, client("192.0.2.2")), Admission::admitted);
    EXPECT_EQ(limits.admit(client("192.0.2.2")).admission, Admission::address_reached);
    limits.release(unnamed.place);
    EXPECT_EQ(limits.open(), 1U);
    EXPECT_EQ(limits.admit(client("192.0.2.2")).admission, Admission::admitted);
}

TEST(ConnectionTable, AFullTableGivesTheOldestWaitingPlaceAwayOnce) {
    ConnectionLimits limits({.total = 3, .per_address = 8, .per_network = 8});
    const auto oldest = limits.admit(client("192.0.2.1"));
    const auto younger = limits.admit(client("198.51.100.1"));
    const auto answering = limits.admit(client("203.0.113.1"));
    ASSERT_EQ(answering.admission, Admission::admitted);
    ASSERT_TRUE(limits.first_request_arrived(answering.place));  // no longer for the taking

    const auto newcomer = limits.admit(client("192.0.2.9"));
    ASSERT_EQ(newcomer.admission, Admission::admitted);
    EXPECT_EQ(newcomer.made_room_from, oldest.place);
    EXPECT_EQ(limits.open(), 3U);
    // The closed one learns it when its request completes, and its end gives
    // nothing back twice.
    EXPECT_FALSE(limits.first_request_arrived(oldest.place));
    limits.release(oldest.place);
    EXPECT_EQ(limits.open(), 3U);
    // The next full admission takes the next oldest; then none is left waiting
    // but the newest, which the one after takes.
    const auto next = limits.admit(client("192.0.2.10"));
    EXPECT_EQ(next.made_room_from, younger.place);
    ASSERT_TRUE(limits.first_request_arrived(newcomer.place));
    const auto last = limits.admit(client("192.0.2.11"));
    EXPECT_EQ(last.made_room_from, next.place);
    ASSERT_TRUE(limits.first_request_arrived(last.place));
    EXPECT_EQ(limits.admit(client("192.0.2.12")).admission, Admission::total_reached);
    for (const auto place : {younger.place, answering.place, newcomer.place, next.place, last.place}) {
        limits.release(place);
    }
    EXPECT_EQ(limits.open(), 0U);
}

TEST(ConnectionTable, NinetyPercentFullIsPressure) {
    ConnectionLimits limits({.total = 10, .per_address = 64, .per_network = 64});
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(limits.admit(client("192.0.2.1")).pressure, i >= 9);
    }
}

// Many threads admitting, naming balancers' clients, answering and leaving
// at once, the table full so that places are given away across shards (each
// thread holds more than the total alone, so it fills however the threads
// take turns): the total is never passed, and once every connection has
// ended the table holds nothing, each bound again admitting exactly its count.
TEST(ConnectionTable, StaysExactWhileManyThreadsAdmitAndRelease) {
    constexpr std::size_t total = 5;
    ConnectionLimits limits({.total = total, .per_address = 3, .per_network = 5});
    constexpr int threads = 8;
    constexpr int rounds = 3000;
    std::atomic<std::size_t> over_total = 0;
    std::atomic<std::size_t> given_away = 0;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<ConnectionLimits::Place> held;
            for (int i = 0; i < rounds; ++i) {
                // 40 networks of 4 addresses, and now and then a balancer's connection.
                const int n = (t * rounds + i) % 160;
                const bool via_balancer = i % 7 == 0;
                const std::string address = "10.0." + std::to_string(n / 4) + "." + std::to_string(n % 4 + 1);
                const auto admitted = limits.admit(via_balancer ? Client{} : client(address.c_str()));
                if (limits.open() > total) {
                    ++over_total;
                }
                if (admitted.admission != Admission::admitted) {
                    continue;
                }
                if (admitted.made_room_from != 0) {
                    ++given_away;
                }
                if (via_balancer) {
                    [[maybe_unused]] const auto named = limits.attribute(admitted.place, client(address.c_str()));
                }
                if (i % 3 == 0) {
                    [[maybe_unused]] const bool arrived = limits.first_request_arrived(admitted.place);
                }
                held.push_back(admitted.place);
                if (held.size() > 6) {
                    limits.release(held.front());
                    held.erase(held.begin());
                }
            }
            for (const auto place : held) {
                limits.release(place);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(over_total.load(), 0U);
    EXPECT_GT(given_away.load(), 0U) << "the table was never full: the test shows nothing of giving places away";
    EXPECT_EQ(limits.open(), 0U);
    std::vector<ConnectionLimits::Place> again;
    for (const char* address : {"10.0.7.1", "10.0.7.1", "10.0.7.1", "10.0.7.2", "10.0.7.3"}) {
        const auto admitted = limits.admit(client(address));
        ASSERT_EQ(admitted.admission, Admission::admitted) << address;
        again.push_back(admitted.place);
    }
    EXPECT_EQ(limits.admit(client("10.0.7.1")).admission, Admission::address_reached);
    EXPECT_EQ(limits.admit(client("10.0.7.4")).admission, Admission::network_reached);
    EXPECT_EQ(limits.open(), again.size());
}
