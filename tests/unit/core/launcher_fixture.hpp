#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/event_proxy.hpp"
#include "src/host/desktop.hpp"
#include "src/host/page_host.hpp"
#include "src/state.hpp"

namespace talus::testing {

// A page host that records every call as the headless host would print it.
class RecordingPage final : public host::PageHost {
public:
    std::vector<std::string> calls;

    std::expected<void, std::string> create(const host::PageSettings&, launcher::EventProxy) override { return {}; }
    void evaluate_script(std::string_view script) override { calls.push_back("eval " + std::string(script)); }
    void show_window() override { calls.push_back("show"); }
    void begin_drag() override { calls.push_back("drag"); }
    void minimize_window() override { calls.push_back("minimize"); }
    void set_page_visible(bool visible) override {
        calls.push_back(visible ? "page-visible true" : "page-visible false");
    }
    void quit(int exit_code) override { calls.push_back("quit " + std::to_string(exit_code)); }
};

class RecordingDesktop final : public host::Desktop {
public:
    std::vector<std::string> calls;
    bool clipboard_works = true;

    void open_folder(const std::filesystem::path& folder) override { calls.push_back("open " + folder.string()); }
    void open_address(std::string_view address) override { calls.push_back("open " + std::string(address)); }
    void reveal_file(const std::filesystem::path& file) override { calls.push_back("reveal " + file.string()); }
    bool copy_text(std::string_view text) override {
        calls.push_back("clipboard " + std::string(text));
        return clipboard_works;
    }
};

// Keeps what tasks post: a test that runs a recorded task itself, on the
// test's thread, reads here what the task posted.
class CollectingSink final : public launcher::EventSink {
public:
    bool post(launcher::LauncherEvent event) override {
        events.push_back(std::move(event));
        return true;
    }
    std::vector<launcher::LauncherEvent> events;
};

// Keeps every task the code under test starts, without running it: a start
// is seen at once, also that of a task which would not have posted yet.
struct RecordedTasks {
    RecordedTasks() = default;
    RecordedTasks(const RecordedTasks&) = delete;  // the starter points here
    RecordedTasks& operator=(const RecordedTasks&) = delete;

    std::vector<std::function<void()>> bodies;
    launcher::TaskStarter starter() {
        return [this](std::function<void()> body) { bodies.push_back(std::move(body)); };
    }
};

// A record as start-up builds it, with recording hosts and tasks. The server
// address is a loopback port nothing listens on, so a recorded task that a
// test runs fails fast and harmlessly.
struct LauncherFixture {
    RecordingPage page;
    RecordingDesktop desktop;
    std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();
    RecordedTasks tasks;
    launcher::LauncherState state{
        .proxy = launcher::EventProxy(sink),
        .page = page,
        .desktop = desktop,
        .start_task = tasks.starter(),
        .startup =
            {
                .game_folder = "game",
                .server_address = "127.0.0.1:9",
                .session_file = "session.txt",
                .account_key = "key",
            },
    };
};

// The session's halves as the test expects them: absent without a session.
inline std::optional<std::string> signed_in_nick(const launcher::LauncherState& state) {
    return state.account.session ? std::optional(state.account.session->nick) : std::nullopt;
}
inline std::optional<std::string> held_ticket(const launcher::LauncherState& state) {
    return state.account.session ? std::optional(state.account.session->ticket) : std::nullopt;
}

inline Release release(std::string version, std::uint64_t size = 10) {
    return Release{std::move(version), size, std::string(64, 'a'), {}};
}

}  // namespace talus::testing
