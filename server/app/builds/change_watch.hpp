#pragma once

// Whether anything in a few folders may have changed since the last look:
// one system call, without walking a path, so that every request can ask.
// The kernel queues a change before the call that made it returns, so a
// change made before a request was sent is always seen by that request.

#include <atomic>
#include <filesystem>
#include <vector>

namespace talus::server {

class ChangeWatch {
public:
    // Watches nothing yet; when the system gives no watch, every look says
    // "changed" and the caller looks at the files themselves.
    ChangeWatch();
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // From now on, the entries of these folders: created, removed, renamed,
    // written or changed in their attributes, and the folders themselves
    // removed or renamed. Forgets what was watched before and what it saw.
    // False when some folder cannot be watched, or is on a file system that
    // other machines write (NFS, SMB, FUSE, …), whose changes the kernel does
    // not hear of: then every look says "changed" until the next watch()
    // that succeeds.
    bool watch(const std::vector<std::filesystem::path>& folders);

    // True when a change may have come since watch() or the last forget().
    // Safe from several threads.
    [[nodiscard]] bool changed() const;
    // Takes what the kernel has queued, so that changed() says false until
    // the next change. Call under the lock that also re-reads the files.
    void forget();

private:
    int fd_ = -1;
    std::vector<std::filesystem::path> folders_;
    std::vector<int> watches_;
    std::atomic<bool> complete_ = false;  // every folder is watched
};

}  // namespace talus::server
