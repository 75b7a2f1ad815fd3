// talus-server: the reference game server. Serves the current build from a
// releases folder on the game port; the account service joins the same port.
#include "account_book.hpp"
#include "account_service.hpp"
#include "build_service.hpp"
#include "log.hpp"
#include "metrics.hpp"
#include "options.hpp"
#include "server.hpp"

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
    if (options->help) {
        std::fwrite(usage_text.data(), 1, usage_text.size(), stdout);
        return 0;
    }
    const auto token = read_token_file(options->token_file);
    if (!token) {
        log_line("talus-server: " + token.error());
        return 1;
    }
    auto account_key = read_account_key_file(options->account_key_file);
    if (!account_key) {
        log_line("talus-server: " + account_key.error());
        return 1;
    }
    const auto book = AccountBook::open(options->database, options->password_cost);
    if (!book) {
        log_line("talus-server: " + book.error());
        return 1;
    }
    Metrics metrics;
    BuildCatalog catalog(options->releases);
    BuildService builds(catalog, *token, metrics);
    AccountService accounts(*account_key, **book);
    return run_server(*options, catalog, builds, accounts, metrics, options->database.string());
}
