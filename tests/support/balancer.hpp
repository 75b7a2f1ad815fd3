#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program.hpp"
#include "temp_folder.hpp"

namespace talus::testing {

// HAProxy (TALUS_HAPROXY) with the balancer configuration of the tests and of
// scripts/cluster.sh (tests/cluster/haproxy.cfg: TCP, PROXY v2 to the nodes,
// health checks, round robin) on a free loopback port, in front of one to
// three nodes. The configuration has three node places; with fewer nodes the
// places are filled in turn, so that one node takes every connection.
// Stopped by its process id on destruction.
class Balancer {
public:
    // Throws when HAProxy does not start or does not accept within a few seconds.
    explicit Balancer(const std::vector<std::string>& node_addresses);

    static constexpr std::size_t node_places = 3;

    [[nodiscard]] const std::string& address() const { return address_; }
    // HAProxy's own log: one line per connection, naming the node it went to.
    [[nodiscard]] std::string log() const;
    [[nodiscard]] std::uint64_t process_id() const { return program_.id(); }

private:
    TempFolder folder_;
    std::uint16_t port_;
    std::string address_;
    RunningProgram program_;
};

// A loopback port nobody listens on now (the system's choice, released
// again), for a listener whose program takes no port 0.
[[nodiscard]] std::uint16_t free_loopback_port();

}  // namespace talus::testing
