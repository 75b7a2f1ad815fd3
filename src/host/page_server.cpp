#include "src/host/page_server.hpp"

#include <libsoup/soup.h>

#include <vector>

#include "src/assets/serve_asset.hpp"

namespace talus::host {
namespace {

// The status of a request whose Host header names another site.
constexpr guint wrong_host_status = SOUP_STATUS_FORBIDDEN;

bool same_host(std::string_view a, std::string_view b) { return assets::same_header_name(a, b); }

void collect_header(const char* name, const char* value, gpointer list) {
    static_cast<std::vector<assets::RequestHeader>*>(list)->push_back({name, value});
}

}  // namespace

struct PageServer::State {
    SoupServer* server = nullptr;
    std::string expected_host;  // empty: any Host

    ~State() {
        if (server != nullptr) {
            soup_server_disconnect(server);
            g_object_unref(server);
        }
    }

    static void answer(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
        static_cast<State*>(self)->respond(message);
    }

    void respond(SoupServerMessage* message) const {
        SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
        if (!expected_host.empty()) {
            const char* host = soup_message_headers_get_one(request_headers, "Host");
            if (host == nullptr || !same_host(host, expected_host)) {
                soup_server_message_set_status(message, wrong_host_status, nullptr);
                return;
            }
        }

        std::vector<assets::RequestHeader> headers;
        soup_message_headers_foreach(request_headers, collect_header, &headers);
        char* uri = g_uri_to_string(soup_server_message_get_uri(message));
        const char* method = soup_server_message_get_method(message);
        const assets::AssetResponse response = assets::serve_asset({method, uri, headers});
        g_free(uri);

        soup_server_message_set_status(message, response.status, nullptr);
        SoupMessageHeaders* response_headers = soup_server_message_get_response_headers(message);
        // The answer goes out as serve_asset made it: libsoup's own Date goes.
        soup_message_headers_remove(response_headers, "Date");
        for (const assets::ResponseHeader& header : response.headers()) {
            const std::string name(header.name);
            const std::string value(header.value.view());
            soup_message_headers_append(response_headers, name.c_str(), value.c_str());
        }
        // Ranges are serve_asset's alone: a body that does not accumulate keeps
        // libsoup from cutting a 200 into its own 206, multipart or 416 answer.
        SoupMessageBody* body = soup_server_message_get_response_body(message);
        soup_message_body_set_accumulate(body, FALSE);
        // HTTP sends no body with HEAD; Content-Length still tells the size.
        if (method != SOUP_METHOD_HEAD && !response.body.empty()) {
            soup_message_body_append(body, SOUP_MEMORY_STATIC, response.body.data(), response.body.size());
        }
    }
};

PageServer::PageServer(std::unique_ptr<State> state, std::uint16_t port) : state_(std::move(state)), port_(port) {}

PageServer::PageServer(PageServer&&) noexcept = default;
PageServer& PageServer::operator=(PageServer&&) noexcept = default;
PageServer::~PageServer() = default;

std::expected<PageServer, std::string> PageServer::start(const PageServerOptions& options) {
    auto state = std::make_unique<State>();
    // Paths are looked up as sent: by default libsoup decodes %2F and %3F, and
    // "/fonts%2Fsofia-latin.woff2" would find a file that is not in the table.
    state->server = soup_server_new("server-header", nullptr, "raw-paths", TRUE, nullptr);
    soup_server_add_handler(state->server, nullptr, &State::answer, state.get(), nullptr);

    GError* error = nullptr;
    if (!soup_server_listen_local(state->server, options.port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::string text = error->message;
        g_error_free(error);
        return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + text);
    }

    std::uint16_t port = 0;
    GSList* uris = soup_server_get_uris(state->server);
    if (uris != nullptr) {
        port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (options.host_name) {
        state->expected_host = *options.host_name + ":" + std::to_string(port);
    }
    return PageServer(std::move(state), port);
}

}  // namespace talus::host
