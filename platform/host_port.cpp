#include "net.hpp"

namespace talus::platform {

std::expected<HostPort, std::string> split_host_port(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        return std::unexpected("invalid socket address");
    }
    std::string_view host = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // Only a decimal number from 0 to 65535 (leading zeros allowed); service
    // names are not looked up. The resolver gets the number without them.
    if (port.empty()) {
        return std::unexpected("invalid port value");
    }
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') {
            return std::unexpected("invalid port value");
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) {
            return std::unexpected("invalid port value");
        }
    }
    return HostPort{std::string(host), std::to_string(value)};
}

}  // namespace talus::platform
