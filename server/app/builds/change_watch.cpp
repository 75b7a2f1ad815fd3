#include "builds/change_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace talus::server {
namespace {

constexpr std::uint32_t watched_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                         IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The kernel hears only of the changes made on this machine: a folder that
// another machine can write (a network or user-space file system) is never
// trusted to a watch.
bool changes_all_seen_here(const std::filesystem::path& folder) {
    struct statfs system{};
    if (::statfs(folder.c_str(), &system) != 0) {
        return false;
    }
    constexpr std::array<unsigned long, 10> elsewhere = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFE534D42,  // SMB2
        0xFF534D42,  // CIFS
        0x65735546,  // FUSE
        0x00C36400,  // Ceph
        0x01021997,  // 9P
        0x5346414F,  // AFS
        0x47504653,  // GPFS
        0x0BD00BD0,  // Lustre
    };
    const auto type = static_cast<unsigned long>(system.f_type);
    return std::find(elsewhere.begin(), elsewhere.end(), type) == elsewhere.end();
}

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
    if (!complete_ && folders == folders_) {
        return false;  // the same folders, which could not be watched: looked at each time
    }
    folders_ = folders;
    for (const int watch : watches_) {
        inotify_rm_watch(fd_, watch);
    }
    watches_.clear();
    complete_ = true;
    for (const auto& folder : folders) {
        const int watch = changes_all_seen_here(folder) ? inotify_add_watch(fd_, folder.c_str(), watched_events) : -1;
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
