// A download that breaks off, against a scripted server that announces a
// build, sends half of it and then, when the test says so, hangs up.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "headless_harness.hpp"
#include "platform/net.hpp"
#include "server/src/items/items.hpp"
#include "server/src/wire/message.hpp"
#include "src/lib/server_connection.hpp"
#include "src/release_actions.hpp"
#include "tests/support/release_signing.hpp"

namespace {

using namespace talus::testing;
using nlohmann::json;

// Divisible by four: serve sends two quarters of 25,000 bytes, so 50,000 bytes arrive of the
// 100,000 announced.
constexpr std::uint64_t build_size = 100'000;

// Serves one connection at a time on its own thread. A request for the description is answered in
// full, while any other file name gets half a build and then silence until hang_up is called or
// patience runs out.
class HalfBuildServer {
public:
    HalfBuildServer() {
        // The description has to be signed with the key the launcher was built to accept;
        // otherwise no build would be offered and the test could not reach the download.
        const auto key = build_signing_key();
        EXPECT_TRUE(key.has_value()) << "the build's release key is not the development key";
        if (key) description_ = signed_description(description_json("9", build_size, std::string(64, '0')), *key);
        // Started last, because serve uses the description and the listener from the other thread.
        thread_ = std::thread([this] { serve(); });
    }
    ~HalfBuildServer() {
        // The order matters: hanging up releases serve from its wait, shutting the listener down
        // ends its accept loop, and only then can the join return promptly.
        hang_up();
        listener_.shutdown();
        thread_.join();
    }
    [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }
    void hang_up() {
        // Both the test and the destructor call this, and setting a promise twice throws. The flag
        // is a plain bool, so calls must come from one thread.
        if (!hung_up_) {
            hung_up_ = true;
            hang_up_.set_value();
        }
    }

private:
    void serve() {
        while (auto connection = listener_.accept()) {
            // The connection stays open between messages, so the description and the file can be
            // requested over the same one.
            while (auto message = talus::wire::receive_message(*connection)) {
                const auto* request = std::get_if<talus::wire::FileRequest>(&*message);
                if (request == nullptr) break;
                if (request->name == talus::items::latest) {
                    send(*connection, description_.size(), description_);
                } else {
                    // Two pieces apart in time, so that a progress report
                    // falls due when the second arrives.
                    send(*connection, build_size, std::string(build_size / 4, 'g'));
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    send_body(*connection, std::string(build_size / 4, 'g'));
                    // Once set, the shared future stays ready and later requests do not wait here.
                    // The time limit keeps a test that failed early from hanging.
                    hung_up_future_.wait_for(patience);
                    break;
                }
            }
        }
    }
    static void send(talus::platform::Connection& connection, std::uint64_t length, const std::string& body) {
        // The prefix announces the full length whatever the size of the body that follows, which
        // is how the build comes to be cut short.
        const auto prefix = talus::items::encode_length(static_cast<std::uint32_t>(length));
        static_cast<void>(connection.write_all(prefix));
        send_body(connection, body);
    }
    static void send_body(talus::platform::Connection& connection, const std::string& body) {
        static_cast<void>(
            connection.write_all(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
    }

    std::string description_;
    // Port 0 lets the system choose a free port, which address() then reports.
    talus::platform::Listener listener_ = talus::platform::Listener::bind("127.0.0.1:0").value();
    std::promise<void> hang_up_;
    // Must be declared after the promise, since members are initialized in order of declaration.
    std::shared_future<void> hung_up_future_ = hang_up_.get_future().share();
    bool hung_up_ = false;
    std::thread thread_;
};

TEST(HeadlessDownload, BrokenOffKeepsWhatWasThereAndRefusesTheOthersMeanwhile) {
    Machine machine;
    HalfBuildServer server;
    Headless launcher(machine.environment(server.address()));
    ready(launcher);
    const json offered = launcher.state_where([](const json& s) { return !s["latest"].is_null(); });
    EXPECT_EQ(offered["phase"], "install");

    launcher.send("main");
    EXPECT_EQ(launcher.next_state()["phase"], "downloading");
    const json part = launcher.state_where([](const json& s) { return s["done"] > 0; });
    EXPECT_EQ(part["phase"], "downloading");

    // While it downloads: no second download, no verification, no uninstall.
    for (const char* word : {"main", "uninstall", "folder", "verify"}) launcher.send(word);
    const json refused = launcher.state_where([](const json& s) {
        EXPECT_EQ(s["phase"], "downloading");
        return s["verify"] == talus::launcher::nothing_to_verify_text;
    });
    EXPECT_EQ(refused["phase"], "downloading");

    server.hang_up();
    const json failed = launcher.state_where([](const json& s) { return s["phase"] != "downloading"; });
    EXPECT_EQ(failed["phase"], "install");
    EXPECT_EQ(failed["message"], std::string(talus::connection_lost_text));
    EXPECT_EQ(failed["done"], part["done"]);  // the last values stay
    EXPECT_EQ(failed["speed"], part["speed"]);
    EXPECT_TRUE(failed["installed"].is_null());
    // Both quarters were written to the part file, 50,000 bytes, and they stay there after the
    // failure without becoming the game.
    EXPECT_EQ(read_text_file(machine.game / "TALUS.part").size(), build_size / 2);
    EXPECT_FALSE(std::filesystem::exists(machine.game / "TALUS.exe"));
    EXPECT_EQ(launcher.finish(), 0);
    EXPECT_EQ(launcher.calls, (std::vector<std::string>{"show", "open " + machine.game.string(), "quit 0"}));
}

}  // namespace
