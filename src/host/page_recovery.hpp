#pragma once

#include <chrono>
#include <optional>

namespace talus::host {

// What a window host does when the page stops answering or its process ends
// after the window has shown; until the page's "ready" such a failure ends
// the launcher instead. The host pings the visible page from time to time (a
// script with nothing to do): a page that leaves a ping unanswered for the
// limit has its process ended. The page keeps nothing the launcher needs:
// loaded again, it says "ready" and is sent the whole state. A page that
// keeps failing soon after each load is left as it is rather than loaded in
// a loop. Time is passed in; one thread.
class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;

    // How often the visible page is pinged.
    static constexpr Clock::duration ping_interval = std::chrono::seconds(2);
    // How long a ping may stay unanswered before the page's process is
    // ended: a page busy for a moment on a loaded machine is not a frozen one.
    static constexpr Clock::duration unresponsive_limit = std::chrono::seconds(8);
    // A failure this soon after the last load continues the same run of
    // failures; later, the page counts as having worked.
    static constexpr Clock::duration quick_failure = std::chrono::seconds(60);
    static constexpr int loads_in_a_row = 3;

    // The page was pinged at now; a ping already unanswered keeps its time.
    void ping_sent(Clock::time_point now);
    // The page answered, or is not waited for any more (hidden, loaded again).
    void stop_waiting();
    [[nodiscard]] bool waiting() const;

    // Whether a ping has gone unanswered for the whole limit, so that the
    // page's process should be ended.
    [[nodiscard]] bool should_end_process(Clock::time_point now) const;

    // The page's process ended (crashed, or ended for not answering).
    // True: load the page again, now.
    [[nodiscard]] bool load_again(Clock::time_point now);

private:
    std::optional<Clock::time_point> pinged_at_;
    std::optional<Clock::time_point> last_load_;
    int loads_in_run_ = 0;
};

}  // namespace talus::host
