#include "balancer.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/net.hpp"
#include "text_file.hpp"

namespace talus::testing {
namespace {

constexpr auto start_limit = std::chrono::seconds(10);
constexpr auto poll_interval = std::chrono::milliseconds(20);

// Whether a socket listens on 127.0.0.1:port, as the system's table of TCP
// sockets says: "sl local_address rem_address st ...", the address as
// 0100007F:PORT in hex, state 0A for listening.
bool listening_on_loopback(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        if (fields >> slot >> local >> remote >> state && local == wanted && state == "0A") {
            return true;
        }
    }
    return false;
}

// HAProxy in the foreground (-db, so that its process id is the one to
// stop), its frontend on `address` and its three node places filled in turn.
RunningProgram start_haproxy(const TempFolder& folder, const std::string& address,
                             const std::vector<std::string>& node_addresses) {
    if (node_addresses.empty() || node_addresses.size() > Balancer::node_places) {
        throw std::invalid_argument("the balancer takes one to three nodes");
    }
    // HAProxy expands "${NAME}" in its configuration from its environment,
    // which it inherits from this process.
    ::setenv("TALUS_FRONTEND", address.c_str(), 1);
    for (std::size_t place = 0; place < Balancer::node_places; ++place) {
        const std::string name = "TALUS_NODE" + std::to_string(place + 1);
        ::setenv(name.c_str(), node_addresses[place % node_addresses.size()].c_str(), 1);
    }
    const std::vector<std::string> arguments = {"-db", "-f", TALUS_BALANCER_CONFIG};
    ProgramStreams streams;
    streams.output = folder.path() / "haproxy.log";
    streams.error = streams.output;
    auto started = RunningProgram::start(TALUS_HAPROXY, arguments, streams);
    if (!started) {
        throw std::runtime_error("HAProxy did not start (scripts/install-deps.sh cluster installs it): " +
                                 started.error());
    }
    return std::move(*started);
}

}  // namespace

Balancer::Balancer(const std::vector<std::string>& node_addresses)
    : port_(free_loopback_port()),
      address_("127.0.0.1:" + std::to_string(port_)),
      program_(start_haproxy(folder_, address_, node_addresses)) {
    // Watched without a connection, which would reach a node and count in
    // the round robin.
    const auto deadline = std::chrono::steady_clock::now() + start_limit;
    while (!listening_on_loopback(port_)) {
        if (program_.wait_for_exit(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("HAProxy does not accept on " + address_ + ": " + log());
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

std::string Balancer::log() const { return read_text_file(folder_.path() / "haproxy.log"); }

std::uint16_t free_loopback_port() {
    const auto probe = platform::Listener::bind("127.0.0.1:0");
    if (!probe) {
        throw std::runtime_error("no loopback port to be had: " + probe.error());
    }
    return probe->port();
}

}  // namespace talus::testing
