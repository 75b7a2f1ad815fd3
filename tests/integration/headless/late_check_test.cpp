// A session check whose answer arrives after the player signed out, against
// a scripted account service that holds the answer back until told.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "headless_harness.hpp"
#include "server/src/account/noise_nk.hpp"
#include "server/src/crypto/hex.hpp"
#include "server/src/crypto/x25519.hpp"
#include "server/src/wire/message.hpp"
#include "src/lib/server_connection.hpp"
#include "tests/support/scripted_server.hpp"

namespace {

using namespace talus;
using namespace talus::testing;
using nlohmann::json;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(HeadlessAccount, ACheckAnsweredAfterSignOutIsDropped) {
    const crypto::x25519::PrivateKey service_key = crypto::x25519::generate_private_key();
    std::promise<void> check_arrived;
    std::promise<void> answer_now;
    std::promise<void> answer_taken;
    std::shared_future<void> answer = answer_now.get_future().share();
    // Three connections in any order: the release check (no build: closed),
    // the session check (answered late), the sign-out (not answered).
    ScriptedServer service(
        [&](platform::Connection& connection) {
            const auto first = wire::receive_message(connection);
            if (!first || !std::holds_alternative<wire::SealedBlob>(*first)) return;
            noise::NkResponder responder(noise::StaticKey(service_key.bytes()), {});
            const auto request = responder.read_message(std::get<wire::SealedBlob>(*first).bytes);
            ASSERT_TRUE(request);
            if (std::string(request->begin(), request->end()).find(R"("do":"check")") == std::string::npos) return;
            check_arrived.set_value();
            answer.wait_for(patience);
            const auto reply = responder.write_message(bytes_of(R"({"Ok":{"nick":"Late","ticket":"t","codes":[]}})"));
            ASSERT_TRUE(reply);
            ASSERT_TRUE(wire::send_message(connection, wire::SealedBlob{*reply}));
            wait_for_close(connection, patience);
            answer_taken.set_value();  // the launcher read it and hung up
        },
        3);

    Machine machine;
    std::filesystem::create_directories(machine.data);
    write_text_file(machine.data / "session.txt", "Player\nt\n");
    Headless launcher(machine.environment(
        service.address(),
        {{"TALUS_ACCOUNT_KEY", crypto::hex_encode(crypto::x25519::public_key(service_key.bytes()))}}));
    EXPECT_EQ(ready(launcher)["account"]["nick"], "Player");
    ASSERT_EQ(check_arrived.get_future().wait_for(patience), std::future_status::ready);

    launcher.send("logout");
    launcher.state_where([](const json& s) { return s["account"]["nick"].is_null(); });
    EXPECT_FALSE(std::filesystem::exists(machine.data / "session.txt"));
    const std::size_t seen = launcher.states.size();
    const bool release_check_done =
        std::ranges::any_of(launcher.states, [](const json& s) { return s["message"] == std::string(no_build_text); });
    answer_now.set_value();
    ASSERT_EQ(answer_taken.get_future().wait_for(patience), std::future_status::ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // from hanging up to posting the event
    EXPECT_EQ(launcher.finish(), 0);

    // One publication for the late check (and one for the release check if
    // it had not answered yet), none of them signed in.
    EXPECT_EQ(launcher.states.size(), seen + (release_check_done ? 1 : 2));
    for (std::size_t i = seen; i < launcher.states.size(); ++i) {
        EXPECT_TRUE(launcher.states[i]["account"]["nick"].is_null()) << launcher.states[i].dump();
    }
    EXPECT_FALSE(std::filesystem::exists(machine.data / "session.txt"));
}

}  // namespace
