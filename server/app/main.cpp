// talus-server: the reference game server. Serves the current build from a
// releases folder on the game port; the account service joins the same port.
#include "account_book.hpp"
#include "account_service.hpp"
#include "build_service.hpp"
#include "connection_handler.hpp"
#include "options.hpp"
#include "server.hpp"

#include "platform/net.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    using namespace talus::server;
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto options = parse_options(arguments);
    if (!options) {
        std::fprintf(stderr, "talus-server: %s\n%.*s", options.error().c_str(), static_cast<int>(usage_text.size()),
                     usage_text.data());
        return 2;
    }
    const auto token = read_token_file(options->token_file);
    if (!token) {
        std::fprintf(stderr, "talus-server: %s\n", token.error().c_str());
        return 1;
    }
    auto listener = talus::platform::Listener::bind(options->listen);
    if (!listener) {
        std::fprintf(stderr, "talus-server: cannot listen on %s: %s\n", options->listen.c_str(),
                     listener.error().c_str());
        return 1;
    }
    auto account_key = read_account_key_file(options->account_key_file);
    if (!account_key) {
        std::fprintf(stderr, "talus-server: %s\n", account_key.error().c_str());
        return 1;
    }
    const auto book = AccountBook::open(options->database, options->password_cost);
    if (!book) {
        std::fprintf(stderr, "talus-server: %s\n", book.error().c_str());
        return 1;
    }
    BuildService builds(options->releases, *token);
    AccountService accounts(*account_key, **book);
    const Services services{builds, &accounts};
    // The port line lets a caller that asked for port 0 find the chosen one.
    std::fprintf(stderr, "talus-server: listening on port %u, serving builds from %s, accounts in %s\n",
                 static_cast<unsigned>(listener->port()), options->releases.string().c_str(),
                 options->database.string().c_str());
    run_server(*listener, services, options->max_connections);
    return 1;
}
