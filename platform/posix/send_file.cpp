#include "../send_file.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "../system_error.hpp"

namespace talus::platform {
namespace {

// sendfile has no MSG_NOSIGNAL: a peer that went away would raise SIGPIPE and
// end the whole server. The signal is held back for this thread while the file
// is sent, and one that the sending raised is taken off again, so that the
// peer's leaving is an error of this transfer only.
class HeldBrokenPipeSignal {
public:
    HeldBrokenPipeSignal() {
        sigemptyset(&broken_pipe_);
        sigaddset(&broken_pipe_, SIGPIPE);
        // One already waiting is not ours to take.
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &broken_pipe_, &previous_);
    }
    HeldBrokenPipeSignal(const HeldBrokenPipeSignal&) = delete;
    HeldBrokenPipeSignal& operator=(const HeldBrokenPipeSignal&) = delete;

    ~HeldBrokenPipeSignal() {
        const int saved_errno = errno;
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec no_wait{};
            while (sigtimedwait(&broken_pipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = saved_errno;
    }

private:
    sigset_t broken_pipe_{};
    sigset_t previous_{};
    bool was_pending_ = false;
};

}  // namespace

std::expected<void, std::string> send_file(Connection& connection, ReadFile& file, std::uint64_t length) {
    const HeldBrokenPipeSignal held;
    // sendfile moves at most about 2 GiB per call; smaller steps keep each
    // call within the send time-out's reach.
    constexpr std::uint64_t step = 1 << 20;
    while (length > 0) {
        const ssize_t sent =
            ::sendfile(static_cast<int>(connection.native_handle()), static_cast<int>(file.native_handle()), nullptr,
                       static_cast<std::size_t>(std::min(length, step)));
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_system_error_text());
        }
        if (sent == 0) {
            return std::unexpected("file ended early");
        }
        length -= static_cast<std::uint64_t>(sent);
    }
    return {};
}

}  // namespace talus::platform
