#include "headless_loop.hpp"

#include <string>
#include <thread>

namespace talus::host::headless {

HeadlessLoop::HeadlessLoop(std::FILE* input) : input_(input) {}

launcher::EventProxy HeadlessLoop::proxy() { return launcher::EventProxy(queue_); }

bool HeadlessLoop::Queue::push(Item item) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
}

HeadlessLoop::Item HeadlessLoop::Queue::wait_next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty(); });
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
}

void HeadlessLoop::Queue::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
}

// Lines are split at line feeds only; a carriage return stays part of the
// text, as it would in a text the page posts. A last line without a line
// feed still counts. The reader blocks in the read for the rest of the
// process and is abandoned with it, like every other task.
void HeadlessLoop::start_reading_input() {
    std::thread([queue = queue_, input = input_] {
        std::string line;
        int c = 0;
        while ((c = std::fgetc(input)) != EOF) {
            if (c == '\n') {
                queue->push(launcher::LauncherEvent(launcher::Page{std::move(line)}));
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        if (!line.empty()) {
            queue->push(launcher::LauncherEvent(launcher::Page{std::move(line)}));
        }
        queue->push(CloseRequest{});
    }).detach();
}

// Ends with the first push the closed queue refuses, or with the process.
void HeadlessLoop::start_timer() {
    std::thread([queue = queue_] {
        do {
            std::this_thread::sleep_for(timer_period);
        } while (queue->push(TimerFired{}));
    }).detach();
}

int HeadlessLoop::run(LoopHandler& handler) {
    start_reading_input();
    start_timer();
    while (!exit_code_) {
        Item item = queue_->wait_next();
        if (auto* event = std::get_if<launcher::LauncherEvent>(&item)) {
            handler.handle_event(std::move(*event));
        } else if (std::holds_alternative<TimerFired>(item)) {
            handler.handle_timer();
        } else {
            handler.handle_close_request();
        }
    }
    queue_->close();
    return *exit_code_;
}

void HeadlessLoop::quit(int exit_code) {
    if (!exit_code_) {
        exit_code_ = exit_code;
    }
}

}  // namespace talus::host::headless
