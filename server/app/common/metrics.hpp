#pragma once

// What the server counts for its operator, in Prometheus's text format at
// /metrics when --metrics names an address. Counting is always on and cheap;
// only the listener is optional. Safe from several threads.

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/metrics_listener.hpp"

namespace talus::server {

// Why a connection was turned away or cut off; `made_room`: closed before
// its first request was complete, to give its place in the full table to a
// newer connection.
enum class Refusal { total_limit, address_limit, network_limit, deadline, slow_reader, made_room };

class Metrics {
public:
    Metrics();
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // Serves /metrics on `endpoint` (port 0 picks one); the chosen port, or
    // why not.
    [[nodiscard]] std::expected<int, std::string> listen(const asio::ip::tcp::endpoint& endpoint);

    // Gives each of `count` I/O threads its gauge of open connections; before
    // any connection is accepted.
    void io_threads(std::size_t count);
    // A connection accepted and served on I/O thread `thread`, and its end.
    void accepted(std::size_t thread);
    void ended(std::size_t thread);
    // A connection given the shorter first-request deadline of a nearly full table.
    void short_deadline();
    void refused(Refusal reason);
    // One answered request: its kind ("latest", "game_file", "register", …)
    // and outcome ("served", "wrong_token", "ok", "error", …).
    void request(std::string_view kind, std::string_view outcome);
    void game_file_sent(std::uint64_t bytes);
    void first_byte(double seconds);
    void account_request(double seconds);
    // The hashing lane as sampled now.
    void account_pool(std::size_t queued, std::size_t busy);
    // An account made after its registration was answered "busy" that the
    // store failed every time to remove again.
    void late_account_kept();
    // The build whose description was served last.
    void build_served(const std::string& version);

private:
    std::shared_ptr<prometheus::Registry> registry_;
    std::unique_ptr<MetricsListener> listener_;
    prometheus::Counter& accepted_;
    prometheus::Gauge& open_;
    prometheus::Family<prometheus::Gauge>& open_by_thread_;
    std::vector<prometheus::Gauge*> thread_open_;
    prometheus::Counter& short_deadlines_;
    prometheus::Family<prometheus::Counter>& refused_;
    prometheus::Family<prometheus::Counter>& requests_;
    // Each kind and outcome's counter once found, by "kind outcome": a
    // request then takes a shared lock and no allocation.
    std::shared_mutex request_counters_mutex_;
    std::map<std::string, prometheus::Counter*, std::less<>> request_counters_;
    prometheus::Counter& game_file_bytes_;
    prometheus::Histogram& first_byte_;
    prometheus::Histogram& account_duration_;
    prometheus::Gauge& account_queue_;
    prometheus::Gauge& account_workers_busy_;
    prometheus::Counter& late_accounts_kept_;
    prometheus::Family<prometheus::Gauge>& build_info_;
    std::mutex build_mutex_;
    std::string build_version_;
    prometheus::Gauge* build_gauge_ = nullptr;
};

}  // namespace talus::server
