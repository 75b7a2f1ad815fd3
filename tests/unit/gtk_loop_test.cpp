// The GTK host's event loop on the GLib main loop: what the core relies on
// of any loop, without a display (the loop needs only GLib).
#include "src/host/gtk/gtk_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using talus::host::gtk::GtkLoop;
using talus::launcher::LauncherEvent;
using talus::launcher::Page;

// Records page texts; "quit N" ends the loop with N, "window" reports a
// window event through the loop while a handler call runs.
class Recorder final : public talus::host::LoopHandler {
public:
    // Keeps a reference to the loop, so the loop must outlive the recorder; the tests declare the
    // loop first.
    explicit Recorder(GtkLoop& loop) : loop_(loop) {}

    // Takes pages only: std::get throws for any other event. The text is stored before the quit,
    // so the quitting page is itself part of the record.
    void handle_event(LauncherEvent event) override {
        const std::string text = std::get<Page>(event).text;
        texts.push_back(text);
        if (text.starts_with("quit ")) {
            // "quit " has five characters, so "quit 7" leaves "7" and ends the loop with 7.
            loop_.quit(std::stoi(text.substr(5)));
        }
    }
    void handle_window_resized(bool minimized, std::chrono::steady_clock::time_point) override {
        texts.push_back(minimized ? "minimized" : "restored");
    }
    void handle_timer() override { texts.push_back("timer"); }
    void handle_close_request() override {
        texts.push_back("close");
        loop_.quit(0);
    }

    std::vector<std::string> texts;

private:
    GtkLoop& loop_;
};

LauncherEvent page(std::string text) { return LauncherEvent(Page{std::move(text)}); }

TEST(GtkLoop, DeliversEventsPostedBeforeRunInOrderAndReturnsTheQuitCode) {
    GtkLoop loop;
    const auto proxy = loop.proxy();
    // No handler exists yet, so the loop has to keep these events until run is given one.
    proxy.send(page("ready"));
    proxy.send(page("main"));
    proxy.send(page("quit 7"));
    Recorder recorder(loop);
    EXPECT_EQ(loop.run(recorder), 7);
    EXPECT_EQ(recorder.texts, (std::vector<std::string>{"ready", "main", "quit 7"}));
}

// All senders are joined before run starts, so everything is already queued by then. The page sent
// after the quit is queued too, which means that the loop has to discard it and not merely refuse
// new events.
TEST(GtkLoop, KeepsEachThreadsOrderAndDropsWhatFollowsTheQuit) {
    GtkLoop loop;
    const auto proxy = loop.proxy();
    constexpr int per_thread = 500;
    std::vector<std::thread> threads;
    for (const char* name : {"a", "b", "c"}) {
        // The proxy is captured by value, so each thread sends through its own copy.
        threads.emplace_back([proxy, name] {
            for (int i = 0; i < per_thread; ++i) {
                proxy.send(page(std::string(name) + std::to_string(i)));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    proxy.send(page("quit 0"));
    proxy.send(page("after the quit"));
    Recorder recorder(loop);
    EXPECT_EQ(loop.run(recorder), 0);

    // Three threads with 500 pages each and the quit make 1501.
    ASSERT_EQ(recorder.texts.size(), 3u * per_thread + 1);
    EXPECT_EQ(recorder.texts.back(), "quit 0");
    for (const char* name : {"a", "b", "c"}) {
        int next = 0;
        for (const std::string& text : recorder.texts) {
            // The threads may interleave freely; only the numbers behind one letter must rise
            // without a gap. "quit 0" starts with none of the letters, but "after the quit" would
            // match "a" and fail the comparison if it were delivered.
            if (text.starts_with(name)) {
                EXPECT_EQ(text, std::string(name) + std::to_string(next));
                ++next;
            }
        }
        EXPECT_EQ(next, per_thread) << name;
    }
}

TEST(GtkLoop, WakesFromAnotherThreadWhileWaiting) {
    GtkLoop loop;
    const auto proxy = loop.proxy();
    std::thread late([proxy] {
        // Gives run time to start waiting, so that the send has to wake it. The quit code is the
        // same if the send comes earlier.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        proxy.send(page("quit 3"));
    });
    Recorder recorder(loop);
    EXPECT_EQ(loop.run(recorder), 3);
    late.join();
}

TEST(GtkLoop, PostsAfterTheLoopEndedAreDroppedWithoutBlocking) {
    GtkLoop loop;
    const auto proxy = loop.proxy();
    proxy.send(page("quit 0"));
    Recorder recorder(loop);
    ASSERT_EQ(loop.run(recorder), 0);
    // The join makes a send that blocks show up as a hanging test. A thousand pages would also
    // fill a small bounded queue that nobody empties any more.
    std::thread([proxy] {
        for (int i = 0; i < 1000; ++i) {
            proxy.send(page("late"));
        }
    }).join();
    // Nothing is left for the main context, and no handler is called.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(recorder.texts, (std::vector<std::string>{"quit 0"}));
}

TEST(GtkLoop, WindowEventsReachTheHandlerOnlyWhileRunning) {
    GtkLoop loop;
    Recorder recorder(loop);
    loop.window_state_changed(true);  // before run: nobody to tell
    // The idle callback runs on the default main context once run iterates it, so its calls arrive
    // while the handler is attached. It returns G_SOURCE_REMOVE to run just once.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto& l = *static_cast<GtkLoop*>(data);
            l.window_state_changed(true);
            l.window_state_changed(false);
            // The recorder answers the close request with quit(0), so the loop is already ending
            // when the next line reports another change.
            l.window_close_requested();
            l.window_state_changed(true);  // after the quit: dropped
            return G_SOURCE_REMOVE;
        },
        &loop);
    EXPECT_EQ(loop.run(recorder), 0);
    // "minimized" appears once: the calls before run and after the quit would each have added
    // another.
    EXPECT_EQ(recorder.texts, (std::vector<std::string>{"minimized", "restored", "close"}));
}

}  // namespace
