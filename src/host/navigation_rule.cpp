#include "navigation_rule.hpp"

namespace talus::host {

// The whole origin with its slash is compared, so that neither
// "http://ui.localhost:4123" as a prefix of port 41234 nor a look-alike host
// such as "http://ui.localhost.example/" passes.
bool navigation_allowed(std::string_view address, std::string_view page_origin) {
    return !page_origin.empty() && address.starts_with(page_origin);
}

}  // namespace talus::host
