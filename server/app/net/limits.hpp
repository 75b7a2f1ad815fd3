#pragma once

// The connection table: how many connections the server holds at once, in
// all, per client address and per network, and which of them have not yet
// sent a complete first request. Safe from several threads, and exact
// whichever thread accepts: the table is cut into shards by network (an
// address lies in one network), each decision about a client is taken under
// its network's shard lock and the total is one atomic count, so I/O threads
// serving different networks never wait for each other. A full table finds
// its oldest waiting connection from what each shard says its oldest is,
// without taking the other shards' locks.

#include <array>
#include <asio/ip/address.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace talus::server {

// The address a client counts as: an IPv4 address as itself, an IPv6 address
// by its /64, since one host is usually given a whole /64 ("2001:db8::/64").
// An IPv4 address mapped into IPv6 counts as the IPv4 address.
[[nodiscard]] std::string address_key(const asio::ip::address& address);

// The network a client belongs to, for the larger per-network bound: an IPv4
// /24 ("192.0.2.0/24") or an IPv6 /48 ("2001:db8:1::/48"), the blocks one
// site or one carrier's NAT usually holds.
[[nodiscard]] std::string network_key(const asio::ip::address& address);

// Who a connection counts as; empty keys for a balancer's connection whose
// client is not known yet, counted in the total only.
struct Client {
    std::string address;
    std::string network;
};
[[nodiscard]] Client client_of(const asio::ip::address& address);

enum class Admission { admitted, total_reached, address_reached, network_reached };

struct LimitSettings {
    std::size_t total = 0;
    std::size_t per_address = 0;
    std::size_t per_network = 0;
};

class ConnectionLimits {
public:
    // A connection's place in the table, from admit() to release().
    using Place = std::uint64_t;

    struct Admitted {
        Admission admission = Admission::admitted;
        Place place = 0;
        // The table holds at least 90 % of its total: new connections get the
        // shorter first-request deadline.
        bool pressure = false;
        // With the table full, the place of the oldest connection without a
        // complete first request, which the new one has taken; the caller
        // closes that connection. 0: none.
        Place made_room_from = 0;
    };

    explicit ConnectionLimits(const LimitSettings& settings) : settings_(settings) {}

    // Takes a place for a connection of `client`, or says which bound is
    // reached. A full table makes room by giving away the place of its oldest
    // connection that has not sent a complete first request. The new
    // connection waits for its first request from now on, and may be the one
    // closed to make room later.
    [[nodiscard]] Admitted admit(const Client& client);
    // Counts a balancer's connection, admitted with empty keys (and not yet
    // attributed), as `client` once its header has named it, from then on waiting for its first
    // request; or says which bound `client` has reached (the connection stays
    // counted in the total only).
    [[nodiscard]] Admission attribute(Place place, const Client& client);
    // Its first request is complete. False when its place was given away to
    // make room meanwhile: the connection must end.
    [[nodiscard]] bool first_request_arrived(Place place);
    void release(Place place);

    // How a refusal reads in the log: "64 at once per address".
    [[nodiscard]] std::string refusal_text(Admission admission) const;

    [[nodiscard]] std::size_t open() const;

private:
    struct Entry {
        Client client;
        bool given_away = false;  // its counts went to another connection
    };
    // The counts of the networks whose key falls here and of their
    // addresses, and the places handed out here with those still waiting
    // for a first request. A place names its shard in its low bits and its
    // turn above them, so places compare by age across shards.
    struct alignas(64) Shard {
        std::mutex mutex;
        std::unordered_map<std::string, std::size_t> open_by_address;
        std::unordered_map<std::string, std::size_t> open_by_network;
        std::unordered_map<Place, Entry> entries;
        std::set<Place> waiting;
        // The first of `waiting`, or 0; written under the lock, read without it.
        std::atomic<Place> oldest_waiting = 0;
    };
    class BothLocked;
    static constexpr unsigned shard_bits = 6;
    static constexpr std::size_t shard_count = std::size_t{1} << shard_bits;

    [[nodiscard]] static std::size_t shard_of(const Client& client);
    [[nodiscard]] static std::size_t shard_of(Place place) { return place & (shard_count - 1); }
    [[nodiscard]] Admission bound_reached(const Shard& shard, const Client& client) const;
    // One more in the total, unless it is full.
    [[nodiscard]] bool take_from_total();
    // Counts `client` in `shard` (number `index`) and hands out its place.
    [[nodiscard]] Admitted seat(Shard& shard, std::size_t index, const Client& client);
    [[nodiscard]] Admitted admit_into_full_table(const Client& client, std::size_t index);
    // The shard whose oldest waiting place is the oldest of all; none when
    // no place waits.
    [[nodiscard]] Shard* shard_oldest_waiting();
    static void waiting_changed(Shard& shard);
    static void count(Shard& shard, const Client& client);
    static void uncount(Shard& shard, const Client& client);

    LimitSettings settings_;
    std::array<Shard, shard_count> shards_;
    std::atomic<std::size_t> open_ = 0;
    std::atomic<Place> next_turn_ = 1;
    // Spreads balancers' connections, whose client is not known yet, over the shards.
    std::atomic<std::size_t> next_unnamed_ = 0;
};

}  // namespace talus::server
