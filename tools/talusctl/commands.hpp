#pragma once

#include <span>
#include <string_view>

namespace talus::tools {

// Every command takes the words after its own name and returns the exit status.
using Arguments = std::span<const std::string_view>;

// Exit status for wrong arguments, after a usage text on standard error.
inline constexpr int usage_status = 2;

// The commands, one file each.
int run_wire_check(Arguments arguments);        // wire_check.cpp
int run_keygen_release(Arguments arguments);    // keygen.cpp
int run_keygen_account(Arguments arguments);    // keygen.cpp
int run_keygen_server(Arguments arguments);     // keygen.cpp
int run_account(Arguments arguments);           // account.cpp
int run_sign(Arguments arguments);              // sign.cpp
int run_publish(Arguments arguments);           // publish.cpp
int run_release_check(Arguments arguments);     // release_check.cpp
int run_release_download(Arguments arguments);  // release_download.cpp
int run_release_verify(Arguments arguments);    // release_verify.cpp
int run_headless(Arguments arguments);          // headless.cpp
int run_serve_page(Arguments arguments);        // serve_page.cpp, Linux only
int run_accounts_copy(Arguments arguments);     // accounts_copy.cpp, Linux only

}  // namespace talus::tools
