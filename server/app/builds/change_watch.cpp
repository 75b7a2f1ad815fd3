#include "builds/change_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>

namespace talus::server {
namespace {

constexpr std::uint32_t watched_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                         IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

ChangeWatch::ChangeWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

ChangeWatch::~ChangeWatch() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool ChangeWatch::watch(const std::vector<std::filesystem::path>& folders) {
    if (fd_ < 0) {
        return false;
    }
    for (const int watch : watches_) {
        inotify_rm_watch(fd_, watch);
    }
    watches_.clear();
    complete_ = true;
    for (const auto& folder : folders) {
        const int watch = inotify_add_watch(fd_, folder.c_str(), watched_events);
        if (watch < 0) {
            complete_ = false;
        } else {
            watches_.push_back(watch);
        }
    }
    forget();
    return complete_;
}

bool ChangeWatch::changed() const {
    if (fd_ < 0 || !complete_) {
        return true;
    }
    pollfd look{fd_, POLLIN, 0};
    // Also an overflowed queue, or the watch's removal, reads as a change.
    return ::poll(&look, 1, 0) != 0;
}

void ChangeWatch::forget() {
    if (fd_ < 0) {
        return;
    }
    std::array<char, 4096> events{};
    // Bounded: the queue holds at most the system's limit of events.
    for (int reads = 0; reads < 4096 && ::read(fd_, events.data(), events.size()) > 0; ++reads) {
    }
}

}  // namespace talus::server
