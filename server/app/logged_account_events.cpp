#include "logged_account_events.hpp"

#include "common/log.hpp"

namespace talus::server {

void LoggedAccountEvents::late_account_kept(std::string_view line) {
    log_line(line);
    metrics_.late_account_kept();
}

}  // namespace talus::server
