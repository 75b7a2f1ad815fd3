#include "common/metrics.hpp"

#include <prometheus/text_serializer.h>

#include <sstream>

namespace talus::server {
namespace {

std::string_view reason_label(Refusal reason) {
    switch (reason) {
        case Refusal::total_limit:
            return "total_limit";
        case Refusal::address_limit:
            return "address_limit";
        case Refusal::network_limit:
            return "network_limit";
        case Refusal::made_room:
            return "made_room";
        case Refusal::deadline:
            return "deadline";
        case Refusal::slow_reader:
            return "slow_reader";
    }
    return "other";
}

// Seconds: from a fast loopback answer to a hash under load.
const prometheus::Histogram::BucketBoundaries latency_buckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                              0.1,    0.25,  0.5,    1,     2.5,  5,     10};

}  // namespace

Metrics::Metrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      accepted_(prometheus::BuildCounter()
                    .Name("talus_connections_accepted_total")
                    .Help("Connections accepted and served.")
                    .Register(*registry_)
                    .Add({})),
      open_(prometheus::BuildGauge()
                .Name("talus_connections_open")
                .Help("Connections being served now.")
                .Register(*registry_)
                .Add({})),
      open_by_thread_(prometheus::BuildGauge()
                          .Name("talus_io_thread_connections_open")
                          .Help("Connections being served now by each I/O thread, which accepted them.")
                          .Register(*registry_)),
      short_deadlines_(prometheus::BuildCounter()
                           .Name("talus_connections_short_deadline_total")
                           .Help("Connections accepted into a nearly full table, with the shorter first-request "
                                 "deadline.")
                           .Register(*registry_)
                           .Add({})),
      refused_(prometheus::BuildCounter()
                   .Name("talus_connections_refused_total")
                   .Help("Connections closed at once by a limit or cut off by a deadline or the slow-reader rule.")
                   .Register(*registry_)),
      requests_(prometheus::BuildCounter()
                    .Name("talus_requests_total")
                    .Help("Requests by kind and outcome.")
                    .Register(*registry_)),
      game_file_bytes_(prometheus::BuildCounter()
                           .Name("talus_game_file_sent_bytes_total")
                           .Help("Bytes of game files sent.")
                           .Register(*registry_)
                           .Add({})),
      first_byte_(prometheus::BuildHistogram()
                      .Name("talus_build_first_byte_seconds")
                      .Help("From a game file request to its first byte sent.")
                      .Register(*registry_)
                      .Add({}, latency_buckets)),
      account_duration_(prometheus::BuildHistogram()
                            .Name("talus_account_request_duration_seconds")
                            .Help("From an account request to its answer sent.")
                            .Register(*registry_)
                            .Add({}, latency_buckets)),
      account_queue_(prometheus::BuildGauge()
                         .Name("talus_account_queue_depth")
                         .Help("Account requests waiting for a password hashing worker, sampled each second.")
                         .Register(*registry_)
                         .Add({})),
      account_workers_busy_(prometheus::BuildGauge()
                                .Name("talus_account_workers_busy")
                                .Help("Password hashing workers at work, sampled each second.")
                                .Register(*registry_)
                                .Add({})),
      late_accounts_kept_(prometheus::BuildCounter()
                              .Name("talus_late_accounts_kept_total")
                              .Help("Accounts made after their registration was answered busy that every removal "
                                    "failed to remove: each keeps its nick taken.")
                              .Register(*registry_)
                              .Add({})),
      build_info_(prometheus::BuildGauge()
                      .Name("talus_build_info")
                      .Help("The build whose description was served last, as its version label; always 1.")
                      .Register(*registry_)) {}

Metrics::~Metrics() = default;

std::expected<int, std::string> Metrics::listen(const asio::ip::tcp::endpoint& endpoint) {
    auto listener = MetricsListener::start(endpoint, [registry = registry_] {
        std::ostringstream text;
        prometheus::TextSerializer().Serialize(text, registry->Collect());
        return std::move(text).str();
    });
    if (!listener) {
        return std::unexpected(listener.error());
    }
    listener_ = std::move(*listener);
    return listener_->port();
}

void Metrics::io_threads(std::size_t count) {
    for (std::size_t thread = thread_open_.size(); thread < count; ++thread) {
        thread_open_.push_back(&open_by_thread_.Add({{"thread", std::to_string(thread)}}));
    }
}

void Metrics::accepted(std::size_t thread) {
    accepted_.Increment();
    thread_open_.at(thread)->Increment();
    open_.Increment();
}

// The thread's gauge first: a scrape that sees none open sees each thread's
// gauge at none too.
void Metrics::ended(std::size_t thread) {
    thread_open_.at(thread)->Decrement();
    open_.Decrement();
}

void Metrics::short_deadline() { short_deadlines_.Increment(); }

void Metrics::refused(Refusal reason) { refused_.Add({{"reason", std::string(reason_label(reason))}}).Increment(); }

void Metrics::request(std::string_view kind, std::string_view outcome) {
    std::string key;
    key.reserve(kind.size() + 1 + outcome.size());
    key.append(kind).append(" ").append(outcome);
    {
        const std::shared_lock lock(request_counters_mutex_);
        if (const auto found = request_counters_.find(key); found != request_counters_.end()) {
            found->second->Increment();
            return;
        }
    }
    const std::unique_lock lock(request_counters_mutex_);
    auto& counter = request_counters_[key];
    if (counter == nullptr) {
        counter = &requests_.Add({{"kind", std::string(kind)}, {"outcome", std::string(outcome)}});
    }
    counter->Increment();
}

void Metrics::game_file_sent(std::uint64_t bytes) { game_file_bytes_.Increment(static_cast<double>(bytes)); }

void Metrics::first_byte(double seconds) { first_byte_.Observe(seconds); }

void Metrics::account_request(double seconds) { account_duration_.Observe(seconds); }

void Metrics::account_pool(std::size_t queued, std::size_t busy) {
    account_queue_.Set(static_cast<double>(queued));
    account_workers_busy_.Set(static_cast<double>(busy));
}

void Metrics::late_account_kept() { late_accounts_kept_.Increment(); }

void Metrics::build_served(const std::string& version) {
    const std::lock_guard lock(build_mutex_);
    if (build_gauge_ != nullptr && version == build_version_) {
        return;
    }
    if (build_gauge_ != nullptr) {
        build_info_.Remove(build_gauge_);
    }
    build_version_ = version;
    build_gauge_ = &build_info_.Add({{"version", version}});
    build_gauge_->Set(1);
}

}  // namespace talus::server
