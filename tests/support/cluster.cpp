#include "cluster.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace talus::testing {
namespace {

constexpr auto log_patience = std::chrono::seconds(5);

std::optional<PrivatePostgres> start_postgres(const ClusterSettings& settings) {
    if (settings.releases.empty() || (settings.releases.size() != 1 && settings.releases.size() != settings.nodes)) {
        throw std::invalid_argument("a cluster takes one releases folder, or one per node");
    }
    if (settings.postgres_folder.empty()) {
        return std::nullopt;
    }
    return std::optional<PrivatePostgres>(std::in_place, settings.postgres_folder);
}

std::vector<std::unique_ptr<ServerProcess>> start_nodes(const ClusterSettings& settings,
                                                        const std::optional<PrivatePostgres>& postgres) {
    std::vector<std::string> arguments = {"--proxy-protocol", "127.0.0.1/32"};
    if (postgres) {
        arguments.insert(arguments.end(), {"--db", postgres->uri()});
    }
    arguments.insert(arguments.end(), settings.node_arguments.begin(), settings.node_arguments.end());
    std::vector<std::unique_ptr<ServerProcess>> nodes;
    for (std::size_t index = 0; index < settings.nodes; ++index) {
        const auto& releases = settings.releases[settings.releases.size() == 1 ? 0 : index];
        nodes.push_back(std::make_unique<ServerProcess>(releases, arguments));
    }
    return nodes;
}

std::vector<std::string> addresses_of(const std::vector<std::unique_ptr<ServerProcess>>& nodes) {
    std::vector<std::string> addresses;
    addresses.reserve(nodes.size());
    for (const auto& node : nodes) {
        addresses.push_back(node->address());
    }
    return addresses;
}

}  // namespace

Cluster::Cluster(const ClusterSettings& settings)
    : postgres_(start_postgres(settings)), nodes_(start_nodes(settings, postgres_)), balancer_(addresses_of(nodes_)) {}

std::vector<std::size_t> Cluster::nodes_whose_log_has(std::string_view text, std::size_t at_least) const {
    const auto deadline = std::chrono::steady_clock::now() + log_patience;
    for (;;) {
        std::vector<std::size_t> found;
        for (std::size_t index = 0; index < nodes_.size(); ++index) {
            if (nodes_[index] && nodes_[index]->log().find(text) != std::string::npos) {
                found.push_back(index);
            }
        }
        if (found.size() >= at_least || std::chrono::steady_clock::now() >= deadline) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace talus::testing
