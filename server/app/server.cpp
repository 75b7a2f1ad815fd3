#include "server.hpp"

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

namespace talus::server {
namespace {

// One fputs per line, so that the lines of parallel connections do not mix.
void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

}  // namespace

void run_server(platform::Listener& listener, const Services& services, std::size_t max_connections) {
    // Shared with the connection threads, which outlive no listener: the
    // process ends when the loop does.
    static std::atomic<std::size_t> active{0};
    for (;;) {
        auto connection = listener.accept();
        if (!connection) {
            log_line("accept failed: " + connection.error());
            return;
        }
        if (active.load() >= max_connections) {
            log_line(connection->peer_text() + " closed at once: " + std::to_string(max_connections) +
                     " connections are being served");
            continue;
        }
        ++active;
        try {
            std::thread([connection = std::move(*connection), &services]() mutable {
                log_line(serve_connection(std::move(connection), services));
                --active;
            }).detach();
        } catch (const std::system_error& error) {
            --active;
            log_line(std::string("connection thread not started: ") + error.what());
        }
    }
}

}  // namespace talus::server
