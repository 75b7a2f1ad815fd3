// talusctl account SERVER KEY_TEXT REQUEST_JSON: one account exchange as the
// launcher makes it (all five kinds of request, Check and Logout included),
//   ok <response json>   (exit 0)  when a Response came back, Ok or Error
//   error <text>         (exit 1)  with the channel's text otherwise
// A REQUEST_JSON that is not a Request exits with 2.
#include <cstdio>
#include <string>

#include "commands.hpp"
#include "output.hpp"
#include "server/src/account/call_account.hpp"

namespace talus::tools {

int run_account(Arguments arguments) {
    if (arguments.size() != 3) {
        std::fputs("usage: talusctl account SERVER KEY_TEXT REQUEST_JSON\n", stderr);
        return usage_status;
    }
    const auto request = account::parse_request(arguments[2]);
    if (!request) {
        print_failure(
            "account",
            "REQUEST_JSON is not a request: {\"do\":\"register\"|\"login\"|\"recover\"|\"check\"|\"logout\", ...}");
        return usage_status;
    }
    const auto result = account::call_account(arguments[0], arguments[1], *request);
    if (!result) {
        print_line("error " + result.error());
        return 1;
    }
    print_line("ok " + account::response_to_json(*result));
    return 0;
}

}  // namespace talus::tools
