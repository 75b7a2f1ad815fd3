#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "server/src/account/request.hpp"
#include "server/src/account/response.hpp"

namespace talus::account {

// The five texts a call can end with instead of a Response.
inline constexpr std::string_view key_not_set_text = "Ключ сервера учётных записей не задан";
inline constexpr std::string_view server_not_found_text = "Сервер не найден";
inline constexpr std::string_view server_not_answering_text = "Сервер не отвечает, попробуйте позже";
inline constexpr std::string_view unreadable_answer_text = "Сервер ответил непонятно";
inline constexpr std::string_view key_check_failed_text = "Ответ сервера не прошёл проверку ключа";

// The waits of an account connection.
inline constexpr std::chrono::seconds connect_timeout{6};
inline constexpr std::chrono::seconds receive_timeout{30};  // per receive call
inline constexpr std::chrono::seconds send_timeout{10};     // per send call

// One account exchange: a connection of its own to the server address, one
// Noise NK handshake whose first message carries the request and whose
// answer carries the Response, then the connection is closed, on every path.
// An Error response is a normal result. Blocking, for a worker thread; holds
// no state between calls, so calls may run on several threads at once.
[[nodiscard]] std::expected<Response, std::string> call_account(std::string_view server_address,
                                                                std::string_view account_key_text,
                                                                const Request& request);

}  // namespace talus::account
