#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "src/host/event_loop.hpp"

namespace talus::host::headless {

// The event loop of the headless host. Standard input stands in for the
// page and the window: every line is a Page event, the end of the input is
// the window's close request. The timer fires as in the window's loop.
class HeadlessLoop final : public EventLoop {
public:
    explicit HeadlessLoop(std::FILE* input);

    [[nodiscard]] launcher::EventProxy proxy() override;
    int run(LoopHandler& handler) override;
    void quit(int exit_code) override;

private:
    struct CloseRequest {};
    struct TimerFired {};
    using Item = std::variant<launcher::LauncherEvent, CloseRequest, TimerFired>;

    // The queue between the threads: a mutex held only to move one item,
    // so posting never waits for the main thread.
    class Queue final : public launcher::EventSink {
    public:
        bool post(launcher::LauncherEvent event) override { return push(std::move(event)); }
        bool push(Item item);
        Item wait_next();
        void close();

    private:
        std::mutex mutex_;
        std::condition_variable ready_;
        std::deque<Item> items_;
        bool closed_ = false;
    };

    void start_reading_input();
    void start_timer();

    std::FILE* input_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::optional<int> exit_code_;
};

}  // namespace talus::host::headless
