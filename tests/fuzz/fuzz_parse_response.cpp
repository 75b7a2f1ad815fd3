// Any decrypted answer: either a failure, or a response whose compact JSON
// reads back as the same response.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/src/account/response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto response = talus::account::parse_response(text);
    if (response) {
        const std::string json = talus::account::response_to_json(*response);
        const auto again = talus::account::parse_response(json);
        if (!again || talus::account::response_to_json(*again) != json) {
            std::abort();
        }
    }
    return 0;
}
