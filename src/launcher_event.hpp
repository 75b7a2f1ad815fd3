#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "server/src/account/response.hpp"
#include "src/lib/release.hpp"

namespace talus::launcher {

// The one kind of news the main loop receives. Tasks build these from copies
// of their results; nothing else crosses threads. An error text in a result
// is the launcher's own (the network or the channel failed), kept apart from
// a service's Error response because the session check treats them apart.

// One text posted by the page through window.ipc.postMessage.
struct Page {
    std::string text;
};

// A release check ended; reached: the server connection was made.
struct Checked {
    std::expected<FetchedRelease, std::string> result;
    bool reached = false;
};

// The installed file's digest matched its release (or not). file_changes:
// the record's count when the verification started, so that a result about
// a file replaced or removed meanwhile is recognised.
struct Verified {
    bool ok = false;
    std::uint64_t file_changes = 0;
};

// A download has the build's signed description and its file is on the
// way; sent before the first Progress.
struct DownloadBegun {
    Release release;
};

// Bytes of the game file received so far and the recent speed in bytes/s.
struct Progress {
    std::uint64_t done = 0;
    double speed = 0.0;
};

// A download ended: the release now installed, or why not. Always the
// download's last event.
struct Installed {
    std::expected<FetchedRelease, std::string> result;
};

// The game started from the launcher has ended.
struct GameExited {};

// The answer to a page's account request.
struct AccountReply {
    std::expected<account::Response, std::string> result;
};

// The answer to the check of a saved ticket, with the ticket checked.
struct SessionChecked {
    std::string ticket;
    std::expected<account::Response, std::string> result;
};

using LauncherEvent =
    std::variant<Page, Checked, Verified, DownloadBegun, Progress, Installed, GameExited, AccountReply, SessionChecked>;

}  // namespace talus::launcher
