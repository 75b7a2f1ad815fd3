#include "cluster.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace talus::testing {
namespace {
constexpr auto log_patience = std::chrono::seconds(5);
}  // namespace

Cluster::Cluster(const ClusterSettings& settings) {
    if (settings.releases.empty() || (settings.releases.size() != 1 && settings.releases.size() != settings.nodes)) {
        throw std::invalid_argument("a cluster takes one releases folder, or one per node");
    }
    std::vector<std::string> arguments = {"--proxy-protocol", "127.0.0.1/32"};
    if (!settings.postgres_folder.empty()) {
        postgres_.emplace(settings.postgres_folder);
        arguments.insert(arguments.end(), {"--db", postgres_->uri()});
    }
    arguments.insert(arguments.end(), settings.node_arguments.begin(), settings.node_arguments.end());
    std::vector<std::string> addresses;
    for (std::size_t index = 0; index < settings.nodes; ++index) {
        const auto& releases = settings.releases[settings.releases.size() == 1 ? 0 : index];
        addresses.push_back(nodes_.emplace_back(std::make_unique<ServerProcess>(releases, arguments))->address());
    }
    balancer_.emplace(addresses);
}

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
