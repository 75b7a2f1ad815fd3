#pragma once

#include <filesystem>
#include <string>

#include "message_handler.hpp"
#include "server/src/wire/message.hpp"

namespace talus::server {

// Serves the current build from the releases folder: "@latest" is the file
// `latest`, "@TALUS.exe" the file `TALUS.exe`, each sent as a 4-byte
// little-endian length and the bytes. Files are opened afresh per request, so
// a newly published build is served from the next request on. A wrong token,
// another name or a missing file closes the connection without a reply.
class BuildService final : public MessageHandler<wire::FileRequest> {
public:
    BuildService(std::filesystem::path releases_folder, std::string token);

    [[nodiscard]] Handled handle(platform::Connection& connection, const wire::FileRequest& request) override;

private:
    std::filesystem::path releases_folder_;
    std::string token_;
};

}  // namespace talus::server
