#pragma once

// What the cluster cases share: where each keeps its PostgreSQL, the nodes'
// cheap password hashing, and an answer as one comparable text.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "server/src/account/response.hpp"

namespace talus::testing::cluster_case {

// A folder of its own per case, so that the cases may run at once; under the
// build folder, which PostgreSQL's unprivileged owner can reach, and short
// enough for the socket's path.
inline std::filesystem::path postgres_folder(const std::string& name) {
    return std::filesystem::path(TALUS_CLUSTER_FOLDER) / name;
}

// Cheap Argon2id, so that the cases measure the cluster, not the hash.
inline const std::vector<std::string> cheap_hashing = {"--argon2-memory", "64", "--argon2-passes", "1"};

// "ok NICK", the Error's text, or "channel failed: TEXT".
inline std::string answer_text(const std::expected<account::Response, std::string>& result) {
    if (!result) {
        return "channel failed: " + result.error();
    }
    if (const auto* ok = std::get_if<account::Ok>(&*result)) {
        return "ok " + ok->nick;
    }
    return std::get<account::Error>(*result).text;
}

}  // namespace talus::testing::cluster_case
