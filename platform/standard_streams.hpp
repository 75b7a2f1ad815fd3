#pragma once

namespace talus::platform {

// Makes the C library's standard input, output and error carry bytes as they
// are. Windows opens them in text mode, which writes "\n" as "\r\n" and reads
// "\r\n" and Ctrl+Z specially; a line protocol on them needs the bytes. POSIX
// streams are bytes already.
void use_binary_standard_streams();

}  // namespace talus::platform
