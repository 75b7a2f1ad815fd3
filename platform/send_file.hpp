#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "files.hpp"
#include "net.hpp"

namespace talus::platform {

// Sends the next `length` bytes of the file over the connection without
// reading the file into memory (sendfile where the system has it). The
// connection's send time-out applies; a file that ends before `length` bytes
// is "file ended early".
[[nodiscard]] std::expected<void, std::string> send_file(Connection& connection, ReadFile& file, std::uint64_t length);

}  // namespace talus::platform
