#include "release_check.hpp"

#include "release_description.hpp"

namespace talus {

ReleaseCheck check_release(std::string_view server_address, const ReleaseKey& key, const Timeouts& timeouts) {
    auto connection = connect_server(server_address, timeouts);
    if (!connection) {
        return {std::unexpected(connection.error()), false};
    }
    // The connection closes when this returns, whatever the outcome.
    return {fetch_release(*connection, key), true};
}

}  // namespace talus
