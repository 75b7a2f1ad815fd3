#pragma once

// The server's frame: the io_context and its threads, the acceptor, the
// limits, and the drain on SIGTERM or SIGINT.

#include <chrono>
#include <cstddef>
#include <string>

#include "accounts/account_service.hpp"
#include "accounts/lane.hpp"
#include "builds/build_service.hpp"
#include "common/metrics.hpp"
#include "net/stream/connection_settings.hpp"
#include "proxy/trusted_proxies.hpp"

namespace talus::server {

// What the server's frame needs of the options.
struct ServerSettings {
    std::string listen;              // HOST:PORT
    std::size_t listen_backlog = 0;  // 0: the system's largest, somaxconn
    std::size_t io_threads = 1;
    std::size_t max_connections = 0;  // lowered at start to what the open-file limit allows
    std::size_t max_per_address = 0;
    std::size_t max_per_network = 0;
    ConnectionSettings connection;
    TrustedProxies proxies;
    Seconds drain_timeout{};
    std::chrono::milliseconds accept_pause{};
    std::chrono::seconds log_window{};
    std::size_t log_lines_per_window = 0;
    Lane::Settings database_lane;
    Lane::Settings hash_lane;
    std::string metrics;  // HOST:PORT to serve /metrics on; empty: not served
    std::string serving;  // what the start line says is served: "builds from …, accounts in …"
};

// Listens on settings.listen and serves every connection until SIGTERM or
// SIGINT: then it stops accepting, closes the idle connections and lets the
// answers in flight finish for up to the drain time, and returns 0. A second
// signal ends the process at once. Returns 1 when it cannot listen. Raises
// the open-file limit first and lowers the connection total to fit it.
// Serves the metrics too when settings.metrics names an address.
[[nodiscard]] int run_server(const ServerSettings& settings, BuildCatalog& catalog, BuildService& builds,
                             AccountService& accounts, Metrics& metrics);

}  // namespace talus::server
