#include "state_json.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "phase.hpp"
#include "platform/environment.hpp"

namespace talus::launcher {
namespace {

// nlohmann::json keeps object members in a std::map, whose order is the byte
// order of the keys.
nlohmann::json optional_release_json(const std::optional<Release>& release) {
    return release ? release_json(*release) : nlohmann::json(nullptr);
}

nlohmann::json nick_json(const std::optional<Session>& session) {
    return session ? nlohmann::json(session->nick) : nlohmann::json(nullptr);
}

// Every text is UTF-8 already; replacing is the fallback that keeps a stray
// byte from ever stopping publication.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The shortest text that reads back to the same double (the nearest one when
// several are as short), in plain notation and with ".0" when integral.
// nlohmann's own double writer (Grisu2) is now and then a digit longer or
// not the nearest, so the speed is written here.
std::string speed_text(double speed) {
    if (!std::isfinite(speed)) {
        return "null";
    }
    char buffer[400];  // the fixed notation of the largest double fits
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, speed, std::chars_format::fixed);
    std::string text(buffer, written.ptr);
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

std::string state_json(const LauncherState& state) {
    nlohmann::json account = {
        // Start-up always has an account key, so accounts are always in use.
        {"on", true},
        {"nick", nick_json(state.account.session)},
        {"busy", state.account.request_pending},
        {"answers", state.account.answers},
        {"error", state.texts.account_error},
        {"codes", state.account.codes},
        {"note", state.texts.codes_note},
    };
    const nlohmann::json object = {
        {"phase", phase_word(derive_phase(state))},
        {"online", state.release.online ? nlohmann::json(*state.release.online) : nlohmann::json(nullptr)},
        {"installed", optional_release_json(state.release.installed)},
        {"latest", optional_release_json(state.release.latest)},
        {"done", state.release.downloaded_bytes},
        {"total", state.release.latest ? state.release.latest->size : std::uint64_t{0}},
        {"speed", nullptr},  // its text is speed_text's, below
        {"message", state.texts.game_status},
        {"verify", state.texts.files_status},
        {"path", platform::path_display_text(state.startup.game_folder)},
        {"launcher", launcher_version},
        {"account", std::move(account)},
    };
    // Member by member, in the object's (byte) order of the keys.
    std::string text = "{";
    for (const auto& [key, value] : object.items()) {
        if (text.size() > 1) {
            text += ',';
        }
        text += compact(nlohmann::json(key)) + ':' +
                (key == "speed" ? speed_text(state.release.download_speed) : compact(value));
    }
    return text + '}';
}

void publish_state(LauncherState& state) {
    state.page.evaluate_script("window.launcher && launcher.state(" + state_json(state) + ")");
}

}  // namespace talus::launcher
