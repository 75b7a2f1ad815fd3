#pragma once

#include <expected>
#include <string>

#include "server/src/account/request.hpp"
#include "server/src/account/response.hpp"

namespace talus::testing {

// One account exchange as call_account makes it, but from a chosen loopback
// source address ("127.0.0.7"), so that a test can play many clients. The
// account key is the build's. Errors are the transport's or the
// handshake's own texts.
[[nodiscard]] std::expected<account::Response, std::string> call_account_from(const std::string& source,
                                                                              const std::string& server_address,
                                                                              const account::Request& request);

}  // namespace talus::testing
