#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.hpp"
#include "platform/net.hpp"

namespace talus {

// The player's texts of the transport, each the one result of its failures.
inline constexpr std::string_view server_unreachable_text = "сервер не отвечает";
inline constexpr std::string_view server_not_found_text = "сервер не найден";
inline constexpr std::string_view no_build_text = "на сервере пока нет сборки";
inline constexpr std::string_view description_too_large_text = "слишком большое описание сборки";
inline constexpr std::string_view connection_lost_text = "связь оборвалась";

// The waits of a release connection. Tests pass shorter ones.
struct Timeouts {
    std::chrono::milliseconds connect{6'000};
    std::chrono::milliseconds receive{20'000};  // per receive call
    std::chrono::milliseconds send{10'000};     // per send call
};

// Opens and configures a connection to the game server: the default port for
// an address without a colon, the first resolved address only, then the
// receive and send time-outs. Blocking; for background tasks.
[[nodiscard]] std::expected<platform::Connection, std::string> connect_server(std::string_view address,
                                                                              const Timeouts& timeouts = {});

// Sends one FileRequest for the item with the build's access token and reads
// the 4-byte length of the reply; the caller reads exactly that many bytes next.
[[nodiscard]] std::expected<std::uint64_t, std::string> request_file(platform::ByteStream& stream,
                                                                     std::string_view name);

// Requests "@latest" and reads the description, refusing an announced length
// above 65,536 before reading any of it.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> fetch_release_bytes(platform::ByteStream& stream);

}  // namespace talus
