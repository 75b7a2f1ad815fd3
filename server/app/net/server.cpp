#include "net/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "common/coroutines.hpp"
#include "common/log.hpp"
#include "net/connection.hpp"
#include "net/limits.hpp"
#include "platform/net.hpp"

namespace talus::server {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Open files the server needs beside its connections: standard streams, the
// listener, the event loop's own, the database, the builds being served.
constexpr rlim_t reserved_files = 128;
// Connections an I/O thread accepts before its other work gets a turn.
constexpr std::size_t accept_burst = 64;

// Lets several sockets of this process listen on one port, the system
// spreading the connections among them.
using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

std::string connections_text(std::size_t count) {
    return grouped(count) + (count == 1 ? " connection" : " connections");
}

std::string signal_name(int signal) {
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

struct FileLimit {
    std::size_t connections = 0;
    rlim_t open_files = 0;
};

// Raises the soft open-file limit to the hard one and says how many
// connections fit in it.
FileLimit fit_open_file_limit(std::size_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    const rlim_t room = limit.rlim_cur > reserved_files ? limit.rlim_cur - reserved_files : 1;
    return {static_cast<std::size_t>(std::min<rlim_t>(wanted, room)), limit.rlim_cur};
}

std::expected<tcp::endpoint, std::string> listen_endpoint(std::string_view text) {
    const auto split = platform::split_host_port(text);
    if (!split) {
        return std::unexpected(split.error());
    }
    std::error_code error;
    const auto address = asio::ip::make_address(split->host, error);
    if (error) {
        return std::unexpected(split->host + " is not an IP address");
    }
    unsigned port = 0;
    const auto parsed = std::from_chars(split->port.data(), split->port.data() + split->port.size(), port);
    if (parsed.ec != std::errc() || parsed.ptr != split->port.data() + split->port.size() || port > 65535) {
        return std::unexpected(split->port + " is not a port");
    }
    return tcp::endpoint(address, static_cast<std::uint16_t>(port));
}

// The longest listen queue the system allows, the default backlog.
std::size_t system_backlog() {
    std::ifstream file("/proc/sys/net/core/somaxconn");
    std::size_t backlog = 0;
    return file >> backlog && backlog > 0 ? backlog : SOMAXCONN;
}

std::vector<std::unique_ptr<asio::io_context>> make_contexts(std::size_t count) {
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    contexts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
    }
    return contexts;
}

class Server {
public:
    Server(const ServerSettings& options, std::size_t max_connections, BuildService& builds, AccountService& accounts,
           Metrics& metrics)
        : options_(options),
          database_lane_(options.database_lane),
          hash_lane_(options.hash_lane),
          lanes_{database_lane_, hash_lane_},
          log_(options.log_window, options.log_lines_per_window),
          limits_({max_connections, options.max_per_address, options.max_per_network}),
          services_{builds, accounts, lanes_, log_, metrics, limits_},
          contexts_(make_contexts(options.io_threads)),
          control_(contexts_.front()->get_executor()),
          signals_(control_, SIGTERM, SIGINT),
          drain_timer_(control_) {
        acceptors_.reserve(contexts_.size());
        for (const auto& context : contexts_) {
            acceptors_.push_back(std::make_unique<tcp::acceptor>(*context));
        }
        metrics.io_threads(contexts_.size());
    }

    // One listening socket per I/O thread on the same port: the system
    // spreads the connections among their queues, and each thread accepts
    // from its own into its own context, so no connection crosses threads.
    std::expected<std::uint16_t, std::string> listen(tcp::endpoint endpoint, std::size_t backlog) {
        std::error_code error;
        if (endpoint.port() != 0) {
            // Sockets that share a port would share it with another server
            // started on it too: it must be free of any other listener first.
            tcp::acceptor probe(control_);
            probe.open(endpoint.protocol(), error);
            if (!error) {
                probe.set_option(tcp::acceptor::reuse_address(true), error);
            }
            if (!error) {
                probe.bind(endpoint, error);
            }
            if (error) {
                return std::unexpected(error.message());
            }
        }
        for (const auto& acceptor : acceptors_) {
            acceptor->open(endpoint.protocol(), error);
            if (!error) {
                acceptor->set_option(tcp::acceptor::reuse_address(true), error);
            }
            if (!error) {
                acceptor->set_option(reuse_port(true), error);
            }
            if (!error) {
                // The first socket asked for port 0 learns the port the others join.
                acceptor->bind(endpoint, error);
            }
            if (!error) {
                // A patch day's burst must wait in the queue, not be refused by it.
                acceptor->listen(static_cast<int>(std::min<std::size_t>(backlog, std::numeric_limits<int>::max())),
                                 error);
            }
            if (error) {
                return std::unexpected(error.message());
            }
            endpoint.port(acceptor->local_endpoint().port());
        }
        return endpoint.port();
    }

    int run() {
        for (std::size_t thread = 0; thread < contexts_.size(); ++thread) {
            asio::co_spawn(*contexts_[thread], accept(thread), asio::detached);
        }
        asio::co_spawn(control_, flush_summaries(), asio::detached);
        wait_for_signal();
        std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
        busy.reserve(contexts_.size());
        for (const auto& context : contexts_) {
            busy.emplace_back(context->get_executor());
        }
        std::vector<std::thread> threads;
        for (std::size_t i = 1; i < contexts_.size(); ++i) {
            threads.emplace_back([context = contexts_[i].get()] { context->run(); });
        }
        contexts_.front()->run();
        for (auto& thread : threads) {
            thread.join();
        }
        // What the lanes still hold answers contexts that no longer run.
        hash_lane_.stop();
        database_lane_.stop();
        log_.flush(Clock::now(), true);
        return 0;
    }

private:
    // The accepting of I/O thread `thread`, on its own context: everything
    // its queue holds is taken at each wake-up, not one connection per turn,
    // so that a patch day's burst does not overflow it.
    asio::awaitable<void> accept(std::size_t thread) {
        tcp::acceptor& acceptor = *acceptors_[thread];
        asio::io_context& context = *contexts_[thread];
        acceptor.non_blocking(true);
        Clock::time_point failure_logged{};
        while (acceptor.is_open()) {
            // A failed wait shows again in the accept below.
            [[maybe_unused]] const auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
            if (connections_.stopping()) {
                co_return;
            }
            std::error_code error;
            for (std::size_t taken = 1; !error; ++taken) {
                tcp::socket socket(context);
                acceptor.accept(socket, error);
                if (!error) {
                    admit(std::move(socket), thread);
                    if (taken % accept_burst == 0) {
                        // The connections of this thread get their turn.
                        co_await asio::post(context, asio::use_awaitable);
                    }
                } else if (error == asio::error::no_descriptors || error == std::errc::too_many_files_open_in_system) {
                    // Out of open files: the connections wait in the queue
                    // until some are free.
                    if (Clock::now() - failure_logged >= options_.log_window) {
                        failure_logged = Clock::now();
                        log_line("accept failed: " + error.message());
                    }
                    asio::steady_timer pause(context, options_.accept_pause);
                    co_await pause.async_wait(use_tuple);
                    error.clear();  // the queue still holds them: no new wake-up would come
                } else if (error == asio::error::connection_aborted) {
                    error.clear();  // one client gone before its turn; the rest still wait
                }
            }
        }
    }

    void admit(tcp::socket socket, std::size_t thread) {
        const auto now = Clock::now();
        std::error_code error;
        const auto peer = socket.remote_endpoint(error);
        if (error) {
            return;  // gone already
        }
        // A balancer's connection counts as its client's once its PROXY
        // header has said who that is; until then in the total only.
        const bool from_balancer = options_.proxies.contains(peer.address());
        Client client = from_balancer ? Client{} : client_of(peer.address());
        const auto admitted = limits_.admit(client);
        if (admitted.admission != Admission::admitted) {
            services_.metrics.refused(refusal_of(admitted.admission));
            log_.refused(address_key(peer.address()), limits_.refusal_text(admitted.admission), now);
            socket.close(error);
            return;
        }
        if (admitted.made_room_from != 0) {
            // One admitted a moment ago may not be in the set yet: it learns
            // at its first request that its place is gone.
            if (const auto oldest = connections_.find(admitted.made_room_from)) {
                oldest->make_room();
            }
            services_.metrics.refused(Refusal::made_room);
            log_.decided(made_room_text_, now);
        }
        Seconds first_frame_timeout = options_.connection.first_frame_timeout;
        if (admitted.pressure && options_.connection.busy_first_frame_timeout < first_frame_timeout) {
            first_frame_timeout = options_.connection.busy_first_frame_timeout;
            services_.metrics.short_deadline();
            log_.decided(short_deadline_text_, now);
        }
        auto connection = std::make_shared<Connection>(
            std::move(socket),
            Arrival{peer, std::move(client.address), from_balancer, admitted.place, now, first_frame_timeout, thread},
            options_.connection, services_, connections_);
        connections_.add(admitted.place, connection);
        services_.metrics.accepted(thread);
        asio::co_spawn(*contexts_[thread], Connection::run(std::move(connection)), asio::detached);
    }

    asio::awaitable<void> flush_summaries() {
        asio::steady_timer timer(control_);
        while (!connections_.stopping()) {
            timer.expires_after(1s);
            co_await timer.async_wait(use_tuple);
            log_.flush(Clock::now());
            const auto load = hash_lane_.load();
            services_.metrics.account_pool(load.queued, load.busy);
        }
    }

    void wait_for_signal() {
        signals_.async_wait([this](const std::error_code& error, int signal) {
            if (error) {
                return;
            }
            if (connections_.stopping()) {
                log_line(signal_name(signal) + " again: exiting at once with " + connections_text(connections_.size()) +
                         " open");
                std::_Exit(128 + signal);
            }
            drain(signal);
            wait_for_signal();
        });
    }

    void drain(int signal) {
        // Each listening socket is closed by its own thread, never under its accept.
        for (std::size_t thread = 0; thread < contexts_.size(); ++thread) {
            asio::post(*contexts_[thread], [acceptor = acceptors_[thread].get()] {
                std::error_code ignored;
                acceptor->close(ignored);
            });
        }
        log_line(signal_name(signal) + ": no longer accepting connections");
        log_line("closing idle connections; answers in flight may finish for up to " +
                 std::to_string(static_cast<long long>(options_.drain_timeout.count())) + " s (" +
                 connections_text(connections_.size()) + " open)");
        drain_timer_.expires_after(std::chrono::duration_cast<Clock::duration>(options_.drain_timeout));
        drain_timer_.async_wait([this](const std::error_code& error) {
            if (!error) {
                log_line("drain time over with " + connections_text(connections_.size()) + " open: exiting");
                finish();
            }
        });
        connections_.stop([this] {
            asio::post(control_, [this] {
                log_line("every connection has ended: exiting");
                finish();
            });
        });
    }

    void finish() {
        drain_timer_.cancel();
        signals_.cancel();
        for (const auto& context : contexts_) {
            context->stop();
        }
    }

    const ServerSettings& options_;
    // Before the contexts, so that they outlive the requests' coroutines,
    // which the contexts' end destroys and which give back reserved attempts.
    Lane database_lane_;
    Lane hash_lane_;
    Lanes lanes_;
    SummarisedLog log_;
    ConnectionLimits limits_;
    Services services_;
    ConnectionSet connections_;
    // One context per I/O thread, each run by its thread alone, and each
    // with its listening socket. After the table and the set: the
    // connections that the contexts' coroutines still own at the end give
    // their places back as the contexts go.
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
    // The signals and the drain live on the first context.
    asio::io_context::executor_type control_;
    asio::signal_set signals_;
    asio::steady_timer drain_timer_;
    const std::string made_room_text_ =
        "connections without a complete request closed to make room in the full table (" +
        limits_.refusal_text(Admission::total_reached) + ")";
    const std::string short_deadline_text_ = "connections accepted into a table 90 % full and given " +
                                             seconds_text(options_.connection.busy_first_frame_timeout) +
                                             " for their first request";
};

}  // namespace

int run_server(const ServerSettings& options, BuildCatalog& catalog, BuildService& builds, AccountService& accounts,
               Metrics& metrics) {
    // sendfile cannot suppress SIGPIPE per call: a client that leaves during
    // a transfer must end that transfer, not the server.
    std::signal(SIGPIPE, SIG_IGN);
    const auto endpoint = listen_endpoint(options.listen);
    if (!endpoint) {
        log_line("talus-server: cannot listen on " + options.listen + ": " + endpoint.error());
        return 1;
    }
    const FileLimit fit = fit_open_file_limit(options.max_connections);
    Server server(options, fit.connections, builds, accounts, metrics);
    const std::size_t backlog = options.listen_backlog != 0 ? options.listen_backlog : system_backlog();
    const auto port = server.listen(*endpoint, backlog);
    if (!port) {
        log_line("talus-server: cannot listen on " + options.listen + ": " + port.error());
        return 1;
    }
    std::string line = "talus-server: listening on port " + std::to_string(*port) + ", serving " + options.serving +
                       "; accepting on " + std::to_string(options.io_threads) + " threads, a queue of " +
                       std::to_string(backlog) + " each";
    if (fit.connections < options.max_connections) {
        line += "; at most " + std::to_string(fit.connections) + " connections at once, not " +
                std::to_string(options.max_connections) + ": the open-file limit is " + std::to_string(fit.open_files);
    }
    if (!options.metrics.empty()) {
        const auto metrics_endpoint = listen_endpoint(options.metrics);
        const auto metrics_port = metrics_endpoint
                                      ? metrics.listen(*metrics_endpoint)
                                      : std::expected<int, std::string>(std::unexpect, metrics_endpoint.error());
        if (!metrics_port) {
            log_line("talus-server: cannot serve metrics on " + options.metrics + ": " + metrics_port.error());
            return 1;
        }
        line += "; metrics on port " + std::to_string(*metrics_port) + " at /metrics";
    }
    if (const std::string note = catalog.start_note(); !note.empty()) {
        line += "; " + note;
    }
    // One line, whatever it says: the port in it lets a caller that asked for
    // port 0 find the chosen one, and what follows is one line per connection.
    log_line(line);
    return server.run();
}

}  // namespace talus::server
