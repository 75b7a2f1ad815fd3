// The loopback page listener: real HTTP/1.1 over 127.0.0.1, answered by serve_asset.
#include "src/host/page_server.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.hpp"
#include "src/assets/serve_asset.hpp"

namespace talus::host {
namespace {

using namespace std::chrono_literals;

// A PageServer living on its own thread with its own main context, as the
// window host's would live on the main thread.
class ServerThread {
public:
    explicit ServerThread(const PageServerOptions& options) {
        std::promise<std::uint16_t> started;
        auto port = started.get_future();
        // The options are copied because the thread can outlast the caller's argument, while
        // started is captured by reference, so the constructor has to wait for its value below.
        thread_ = std::thread([this, options, &started] {
            // Makes context_ the default of this thread, so that what GLib attaches while the
            // server starts is served by loop_ and not by the global context.
            g_main_context_push_thread_default(context_);
            {
                auto server = PageServer::start(options);
                // Port 0 reports a failed start; the loop is then skipped and the thread ends by
                // itself.
                started.set_value(server ? server->port() : 0);
                if (server) {
                    g_main_loop_run(loop_);
                }
            }
            g_main_context_pop_thread_default(context_);
        });
        port_ = port.get();
    }
    ~ServerThread() {
        // Quit from inside the loop: a quit before the loop runs would be lost.
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        // The thread uses both the loop and the context, so it must have ended before they are
        // released.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    GMainContext* context_ = g_main_context_new();
    // Declared after context_ because members are initialised in this order and the loop needs the
    // context.
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::thread thread_;
    std::uint16_t port_ = 0;
};

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (assets::same_header_name(key, name)) {
                return value;
            }
        }
        return std::nullopt;
    }
    // The names of the headers as sent, nothing added to serve_asset's.
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> list;
        list.reserve(headers.size());
        for (const auto& header : headers) {
            list.push_back(header.first);
        }
        return list;
    }
};

// One request on a fresh connection, read to the end of the stream.
Reply exchange(std::uint16_t port, const std::string& request) {
    auto connection = platform::Connection::open("127.0.0.1:" + std::to_string(port), 2000ms);
    // Fatal gtest assertions only work in functions returning void, so failures here are recorded
    // with EXPECT and followed by an early return.
    EXPECT_TRUE(connection.has_value());
    if (!connection) {
        return {};
    }
    // Turns a server that never finishes its answer into a failed read after five seconds instead
    // of a hanging test.
    EXPECT_TRUE(connection->set_receive_timeout(5000ms).has_value());
    EXPECT_TRUE(connection->write_all({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()}));
    std::string raw;
    std::array<std::uint8_t, 65536> buffer{};
    // The requests ask for Connection: close, so the server hangs up after its answer and a count
    // of zero marks the end. Content-Length is not used here, which lets the tests compare it with
    // what really arrived.
    for (;;) {
        auto count = connection->read_some(buffer);
        EXPECT_TRUE(count.has_value()) << (count ? "" : count.error());
        if (!count || *count == 0) {
            break;
        }
        raw.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }

    Reply reply;
    const auto head_end = raw.find("\r\n\r\n");
    EXPECT_NE(head_end, std::string::npos) << raw;
    if (head_end == std::string::npos) {
        return reply;
    }
    reply.body = raw.substr(head_end + 4);
    std::string_view head = std::string_view(raw).substr(0, head_end);
    const auto status_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, status_end);
    EXPECT_TRUE(status_line.starts_with("HTTP/1.1 ")) << status_line;
    // HTTP/1.1 and its space take nine characters, so the three digits start at index 9: HTTP/1.1
    // 206 Partial Content gives 206.
    reply.status = std::stoi(std::string(status_line.substr(9, 3)));
    head = status_end == std::string_view::npos ? std::string_view{} : head.substr(status_end + 2);
    // Takes one line off the front each time. The last header has no line break after it, since
    // the head was cut before the blank line, so npos ends the loop.
    while (!head.empty()) {
        const auto line_end = head.find("\r\n");
        const std::string_view line = head.substr(0, line_end);
        const auto colon = line.find(": ");
        reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    }
    return reply;
}

std::string request(std::string_view method, std::string_view target, std::string_view host,
                    std::string_view extra = "") {
    // The extra text holds complete header lines, each with its own line break, because the blank
    // line that ends the head follows it directly.
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
           "\r\nConnection: close\r\n" + std::string(extra) + "\r\n";
}

std::string text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The path must be in the table, since the result is dereferenced at once. It is written without
// the leading slash that the request target has.
const assets::AssetEntry& entry(std::string_view path) { return *assets::find_asset(path); }

TEST(PageServer, AnswersLikeServeAssetOverHttp) {
    const ServerThread server({});
    ASSERT_NE(server.port(), 0);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string video = text_of(entry("video/hero.mp4").body);
    const std::string total = std::to_string(video.size());
    using Names = std::vector<std::string>;
    // The lists are compared with order and count, so a header added by the HTTP library would
    // fail the test. A partial answer has Content-Range just before Content-Length; a 404 has the
    // same names as a whole answer.
    const Names whole{"Content-Security-Policy", "Accept-Ranges", "Content-Type", "Content-Length"};
    const Names ranged{"Content-Security-Policy", "Accept-Ranges", "Content-Type", "Content-Range", "Content-Length"};

    struct Case {
        std::string name;
        std::string method;
        std::string target;
        std::string extra;
        int status;
        Names names;
        std::string body;
        std::optional<std::string> content_range;
    };
    // Both ends of a range are included: bytes=0-99 gives 100 bytes. For a video of 1000 bytes,
    // bytes=-500 would give 500-999/1000, while bytes=1000- starts one past the last byte and is
    // ignored, so the whole file comes with status 200.
    const Case cases[] = {
        {"page", "GET", "/index.html", "", 200, whole, text_of(entry("index.html").body), std::nullopt},
        {"double slash and query", "GET", "//index.html?x=1", "", 200, whole, text_of(entry("index.html").body),
         std::nullopt},
        {"whole video", "GET", "/video/hero.mp4", "", 200, whole, video, std::nullopt},
        {"first range", "GET", "/video/hero.mp4", "Range: bytes=0-99\r\n", 206, ranged, video.substr(0, 100),
         "bytes 0-99/" + total},
        {"suffix range", "GET", "/video/hero.mp4", "Range: bytes=-500\r\n", 206, ranged,
         video.substr(video.size() - 500),
         "bytes " + std::to_string(video.size() - 500) + "-" + std::to_string(video.size() - 1) + "/" + total},
        // libsoup's own range handling must not step in for what serve_asset ignores.
        {"two ranges", "GET", "/video/hero.mp4", "Range: bytes=0-1,4-5\r\n", 200, whole, video, std::nullopt},
        {"start past the end", "GET", "/video/hero.mp4", "Range: bytes=" + total + "-\r\n", 200, whole, video,
         std::nullopt},
        {"reversed", "GET", "/video/hero.mp4", "Range: bytes=10-5\r\n", 200, whole, video, std::nullopt},
        {"not found", "GET", "/Index.html", "", 404, whole, "", std::nullopt},
        {"root", "GET", "/", "", 404, whole, "", std::nullopt},
        // Paths are not percent-decoded: an escaped slash or question mark is part of the name.
        {"escaped slash", "GET", "/fonts%2Fsofia-latin.woff2", "", 404, whole, "", std::nullopt},
        {"escaped question mark", "GET", "/index.html%3Fx=1", "", 404, whole, "", std::nullopt},
        {"range outside the table", "GET", "/nothing.mp4", "Range: bytes=0-1\r\n", 404, whole, "", std::nullopt},
        {"other method", "POST", "/app.js", "Content-Length: 0\r\n", 200, whole, text_of(entry("app.js").body),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = exchange(server.port(), request(c.method, c.target, host, c.extra));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.names(), c.names);
        EXPECT_EQ(reply.body.size(), c.body.size());
        EXPECT_TRUE(reply.body == c.body);
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(reply.header("Content-Range"), c.content_range);
        EXPECT_EQ(reply.header("Content-Security-Policy"), "default-src 'self'");
        EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
    }
}

TEST(PageServer, AnswersHeadWithTheHeadersAndNoBody) {
    const ServerThread server({});
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string total = std::to_string(entry("video/hero.mp4").body.size());

    const Reply whole = exchange(server.port(), request("HEAD", "/video/hero.mp4", host));
    EXPECT_EQ(whole.status, 200);
    // The length is the one GET would have, although no body follows; exchange reads to the end of
    // the stream, so a stray byte would show up in body.
    EXPECT_EQ(whole.header("Content-Length"), total);
    EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
    EXPECT_TRUE(whole.body.empty());

    const Reply ranged = exchange(server.port(), request("HEAD", "/video/hero.mp4", host, "Range: bytes=0-9\r\n"));
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.header("Content-Length"), "10");
    EXPECT_EQ(ranged.header("Content-Range"), "bytes 0-9/" + total);
    EXPECT_TRUE(ranged.body.empty());
}

TEST(PageServer, RefusesOtherHostsWhenAHostNameIsExpected) {
    // Port 0 lets the system choose, so the case table can only be built once the server has
    // started.
    const ServerThread server({.port = 0, .host_name = "ui.localhost"});
    ASSERT_NE(server.port(), 0);
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string host;
        int status;
    };
    // Every request goes to the same loopback address; only the Host header differs. It must be
    // the expected name, in any letter case, together with the real port. An absent or wrong port,
    // the plain address and a name that merely begins with the expected one are refused with 403.
    const Case cases[] = {
        {"ui.localhost:" + port, 200},
        {"UI.Localhost:" + port, 200},
        {"127.0.0.1:" + port, 403},
        {"localhost:" + port, 403},
        {"ui.localhost", 403},
        {"ui.localhost:1", 403},
        {"attacker.example:" + port, 403},
        {"ui.localhost.attacker.example:" + port, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const Reply reply = exchange(server.port(), request("GET", "/index.html", c.host));
        EXPECT_EQ(reply.status, c.status);
        if (c.status != 200) {
            EXPECT_TRUE(reply.body.empty());
        }
    }
}

TEST(PageServer, ReportsABusyPort) {
    const ServerThread first({});
    ASSERT_NE(first.port(), 0);
    // The first server keeps its port until the test ends, so this start must fail; the error has
    // to name the address that was taken.
    auto second = PageServer::start({.port = first.port(), .host_name = std::nullopt});
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().find("127.0.0.1:" + std::to_string(first.port())), std::string::npos) << second.error();
}

}  // namespace
}  // namespace talus::host
