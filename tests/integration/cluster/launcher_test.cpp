// The launcher in front of a cluster: talusctl headless (the launcher's core)
// installs the build and signs in through the balancer; and the launcher's
// download against nodes that serve different files installs only a file
// that the description it fetched names and no build older than the one it
// has, or nothing, leaving the game as it was.
#include <gtest/gtest.h>

#include <set>

#include "cluster_case.hpp"
#include "headless_harness.hpp"
#include "server/src/account/call_account.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/sha256.hpp"
#include "src/lib/download.hpp"
#include "talus/build_settings.hpp"
#include "tests/support/account_client.hpp"
#include "tests/support/cluster.hpp"

namespace {

namespace account = talus::account;
namespace support = talus::testing;
using nlohmann::json;
using support::read_text_file;
using support::cluster_case::answer_text;

std::string sha256_of(const std::string& bytes) {
    return talus::crypto::hex_encode(
        talus::crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

TEST(ClusterLauncher, HeadlessInstallsTheBuildAndSignsInThroughTheBalancer) {
    support::Machine machine;
    machine.publish("2026.05.01.1200", {"Сборка на трёх серверах"});
    support::ClusterSettings settings;
    settings.postgres_folder = support::cluster_case::postgres_folder("launcher");
    settings.releases = {machine.releases};
    settings.node_arguments = support::cluster_case::cheap_hashing;
    support::Cluster cluster(settings);
    ASSERT_EQ(answer_text(account::call_account(cluster.address(), talus::settings::account_key,
                                                account::Register{"Игрок_1", "пароль12345"})),
              "ok Игрок_1");

    support::Headless launcher(machine.environment(cluster.address()));
    support::ready(launcher);
    const json offered = launcher.state_where([](const json& s) { return s.is_null() || !s["latest"].is_null(); });
    ASSERT_FALSE(offered.is_null());
    EXPECT_EQ(offered["phase"], "install");
    EXPECT_EQ(offered["latest"]["version"], "2026.05.01.1200");
    launcher.send("main");
    EXPECT_EQ(launcher.next_state()["phase"], "downloading");
    const json installed =
        launcher.state_where([](const json& s) { return s.is_null() || s["phase"] != "downloading"; });
    EXPECT_EQ(installed["phase"], "ready");
    EXPECT_EQ(installed["message"], "");
    EXPECT_TRUE(read_text_file(machine.game / "TALUS.exe") == read_text_file(TALUS_TEST_GAME));

    launcher.send(R"({"do":"login","nick":"игрок_1","password":"пароль12345"})");
    const json signed_in = launcher.state_where(
        [](const json& s) { return s.is_null() || (s["account"]["answers"] == 1 && s["account"]["busy"] == false); });
    EXPECT_EQ(signed_in["account"]["nick"], "Игрок_1");
    EXPECT_EQ(signed_in["account"]["error"], "");
    // The session it keeps holds on every node.
    const std::string session = read_text_file(machine.data / "session.txt");
    const auto first_line = session.find('\n');
    ASSERT_NE(first_line, std::string::npos) << session;
    const std::string ticket = session.substr(first_line + 1, session.find('\n', first_line + 1) - first_line - 1);
    for (std::size_t node = 0; node < cluster.size(); ++node) {
        EXPECT_EQ(
            answer_text(support::call_account_from("127.0.0.4", cluster.node(node).address(), account::Check{ticket})),
            "ok Игрок_1")
            << "node " << node;
    }
    EXPECT_EQ(launcher.finish(), 0);
}

TEST(ClusterLauncher, NodesServingDifferentFilesNeverInstallAMix) {
    const std::string first = "2026.05.01.1200";
    const std::string second = "2026.05.02.1200";
    // A node a publish has not reached yet, a node that has the new build,
    // and a node whose folder was copied file by file and holds the new
    // description beside the old game file (of another size).
    support::Machine behind;
    behind.publish(first);
    support::Machine updated;
    updated.publish(first);
    updated.publish(second, {}, "the second build's own bytes");
    const support::TempFolder torn;
    support::write_text_file(torn.path() / "latest", read_text_file(updated.releases / "latest"));
    support::write_text_file(torn.path() / "TALUS.exe", read_text_file(behind.releases / "TALUS.exe"));
    support::ClusterSettings settings;
    settings.releases = {behind.releases, updated.releases, torn.path()};
    support::Cluster cluster(settings);
    // Where the players got the build they have.
    const support::ServerProcess first_build(behind.releases);
    const support::ServerProcess second_build(updated.releases);

    struct Case {
        const char* installed;
        const support::ServerProcess& installed_from;
        std::set<std::string> outcomes;  // a version installed, or the refusal
    };
    const std::string changing(talus::build_changing_text);
    const std::string older(talus::older_build_text);
    const Case cases[] = {
        {"the first build", first_build, {second, first, changing}},
        {"the second build", second_build, {second, older, changing}},
    };
    for (const Case& start : cases) {
        // Round robin sends each download to the next node; every download
        // takes its description and its file over one connection, from one node.
        std::set<std::string> outcomes;
        for (int round = 0; round < 9 && outcomes.size() < start.outcomes.size(); ++round) {
            const support::TempFolder game;
            const auto had = talus::download_release(game.path(), start.installed_from.address(), std::nullopt, {});
            ASSERT_TRUE(had) << had.error();
            const std::string file_before = read_text_file(game.path() / "TALUS.exe");
            const std::string description_before = read_text_file(game.path() / "latest");

            const auto downloaded = talus::download_release(game.path(), cluster.address(), had->release.version, {});
            const std::string file = read_text_file(game.path() / "TALUS.exe");
            if (!downloaded) {
                EXPECT_TRUE(file == file_before) << start.installed << ": the installed game was changed";
                EXPECT_EQ(read_text_file(game.path() / "latest"), description_before) << start.installed;
                EXPECT_FALSE(std::filesystem::exists(game.path() / "TALUS.part")) << start.installed;
                outcomes.insert(downloaded.error());
                continue;
            }
            // Whichever node answered, the file is the one its description names.
            EXPECT_EQ(sha256_of(file), downloaded->release.sha256) << downloaded->release.version;
            EXPECT_EQ(file.size(), downloaded->release.size);
            const std::string description = read_text_file(game.path() / "latest");
            EXPECT_TRUE(description == std::string(downloaded->description.begin(), downloaded->description.end()));
            outcomes.insert(downloaded->release.version);
        }
        EXPECT_EQ(outcomes, start.outcomes) << start.installed;
    }
}

}  // namespace
