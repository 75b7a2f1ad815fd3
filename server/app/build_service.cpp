#include "build_service.hpp"
#include "platform/bytes.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/files.hpp"
#include "platform/send_file.hpp"
#include "server/src/crypto/compare.hpp"
#include "server/src/items/items.hpp"

namespace talus::server {
namespace {

// The file of the releases folder that an item name stands for.
std::optional<std::string_view> file_of(std::string_view name) {
    if (name == items::latest) {
        return items::latest_file_name;
    }
    if (name == items::game_file) {
        return items::game_file_name;
    }
    return std::nullopt;
}

Handled refused(std::string log) { return {false, std::move(log)}; }

}  // namespace

BuildService::BuildService(std::filesystem::path releases_folder, std::string token)
    : releases_folder_(std::move(releases_folder)), token_(std::move(token)) {}

Handled BuildService::handle(platform::Connection& connection, const wire::FileRequest& request) {
    // Constant time, so that the token cannot be found byte by byte; it is never logged.
    if (!crypto::constant_time_equal(bytes_of(request.token), bytes_of(token_))) {
        return refused("FileRequest with a wrong token");
    }
    // The client's name is logged only when it is one we know.
    const auto file_name = file_of(request.name);
    if (!file_name) {
        return refused("FileRequest for an unknown item");
    }
    const std::string item(request.name);
    auto file = platform::ReadFile::open(releases_folder_ / *file_name);
    if (!file) {
        return refused(item + " not served: " + file.error());
    }
    const auto size = file->size();
    if (!size) {
        return refused(item + " not served: " + size.error());
    }
    if (*size > std::numeric_limits<std::uint32_t>::max()) {
        return refused(item + " not served: larger than the reply's length can announce");
    }
    const auto length = items::encode_length(static_cast<std::uint32_t>(*size));
    if (auto sent = connection.write_all(length); !sent) {
        return refused(item + " failed: " + sent.error());
    }
    if (auto sent = platform::send_file(connection, *file, *size); !sent) {
        return refused(item + " failed: " + sent.error());
    }
    return {true, item + " " + std::to_string(*size) + " bytes"};
}

}  // namespace talus::server
