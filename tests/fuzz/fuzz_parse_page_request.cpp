// Any page message: either dropped, or a request whose JSON form reads back
// as the same request.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/src/account/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const auto request = talus::account::parse_page_request(message);
    if (request) {
        const std::string json = talus::account::request_to_json(*request);
        const auto again = talus::account::parse_page_request(json);
        if (!again || talus::account::request_to_json(*again) != json) {
            std::abort();
        }
    }
    return 0;
}
