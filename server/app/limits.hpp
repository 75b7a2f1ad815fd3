#pragma once

// How many connections the server holds at once, in all and per client
// address. Safe from several threads; the counts are what the acceptor
// admits and what ending connections give back.

#include <asio/ip/address.hpp>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace talus::server {

// The address a client counts as: an IPv4 address as itself, an IPv6 address
// by its /64, since one host is usually given a whole /64 ("2001:db8::/64").
// An IPv4 address mapped into IPv6 counts as the IPv4 address.
[[nodiscard]] std::string address_key(const asio::ip::address& address);

enum class Admission { admitted, total_reached, address_reached };

class ConnectionLimits {
public:
    ConnectionLimits(std::size_t total, std::size_t per_address) : total_(total), per_address_(per_address) {}

    // Takes a place for one connection of `address`, or says which bound is reached.
    [[nodiscard]] Admission admit(const std::string& address);
    // A balancer's connection, whose client is not known yet: a place in the
    // total only, under the empty address.
    [[nodiscard]] Admission admit_unattributed();
    // Moves a connection taken under the empty address to `address`, or says
    // that the address has its share (the connection stays unattributed).
    [[nodiscard]] Admission attribute(const std::string& address);
    void release(const std::string& address);

    // How a refusal reads in the log: "64 at once per address".
    [[nodiscard]] std::string refusal_text(Admission admission) const;

    [[nodiscard]] std::size_t open() const;
    [[nodiscard]] std::size_t total() const { return total_; }
    [[nodiscard]] std::size_t per_address() const { return per_address_; }

private:
    std::size_t total_;
    std::size_t per_address_;
    mutable std::mutex mutex_;
    std::size_t open_ = 0;
    std::unordered_map<std::string, std::size_t> open_by_address_;
};

}  // namespace talus::server
