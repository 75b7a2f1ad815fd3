#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

typedef struct _SoupServer SoupServer;

namespace talus::host {

struct PageServerOptions {
    std::uint16_t port = 0;  // 0: a free port
    // When set, only requests whose Host header is this name with the listening
    // port ("ui.localhost:41234") are answered; others get 403. This keeps pages
    // from other origins that resolve a name to 127.0.0.1 away from the page.
    std::optional<std::string> host_name;
};

// The page over HTTP/1.1 on 127.0.0.1 only, every request answered by
// serve_asset, bodies sent straight from the embedded data. It is served from
// the GLib main context that is the thread default when it is started, so that
// thread must run that context's loop. Not copyable; stops listening when destroyed.
class PageServer {
public:
    [[nodiscard]] static std::expected<PageServer, std::string> start(const PageServerOptions& options);

    // Defined where State is complete.
    PageServer(PageServer&&) noexcept;
    PageServer& operator=(PageServer&&) noexcept;
    ~PageServer();

    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    struct State;
    explicit PageServer(std::unique_ptr<State> state, std::uint16_t port);

    std::unique_ptr<State> state_;
    std::uint16_t port_ = 0;
};

}  // namespace talus::host
