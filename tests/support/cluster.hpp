#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "balancer.hpp"
#include "private_postgres.hpp"
#include "server_process.hpp"

namespace talus::testing {

struct ClusterSettings {
    std::size_t nodes = 3;
    // Where the private PostgreSQL cluster lives (see PrivatePostgres); empty:
    // every node keeps accounts in an SQLite file of its own, which is one
    // service only with one node (or where only builds matter).
    std::filesystem::path postgres_folder;
    // One releases folder shared by every node, or one per node.
    std::vector<std::filesystem::path> releases;
    // Given to every node after the cluster's own (such as the Argon2id cost).
    std::vector<std::string> node_arguments;
};

// Several real talus-server nodes on one PostgreSQL database behind HAProxy,
// each node taking the PROXY header from the balancer (127.0.0.1) only, as a
// studio runs them: what the cluster tests and bench/cluster start. A node
// answers directly any client address but 127.0.0.1. Everything is stopped by
// its process id on destruction: the balancer, the nodes, then PostgreSQL.
class Cluster {
public:
    // Throws when a part does not start.
    explicit Cluster(const ClusterSettings& settings);

    // Where players connect.
    [[nodiscard]] const std::string& address() const { return balancer_.address(); }
    [[nodiscard]] Balancer& balancer() { return balancer_; }
    // Null without PostgreSQL.
    [[nodiscard]] PrivatePostgres* postgres() { return postgres_ ? &*postgres_ : nullptr; }

    [[nodiscard]] std::size_t size() const { return nodes_.size(); }
    [[nodiscard]] bool running(std::size_t node) const { return nodes_.at(node) != nullptr; }
    // A running node (reached directly, not through the balancer).
    [[nodiscard]] ServerProcess& node(std::size_t index) { return *nodes_.at(index); }
    // Stops a node by its process id; the balancer's checks take it out.
    void stop_node(std::size_t index) { nodes_.at(index).reset(); }

    // The running nodes whose log holds `text`, by index, once `at_least` of
    // them do or a few seconds have passed: a node writes a connection's
    // line when it has closed, just after the client read its answer.
    [[nodiscard]] std::vector<std::size_t> nodes_whose_log_has(std::string_view text, std::size_t at_least = 1) const;

private:
    std::optional<PrivatePostgres> postgres_;
    std::vector<std::unique_ptr<ServerProcess>> nodes_;
    Balancer balancer_;
};

}  // namespace talus::testing
