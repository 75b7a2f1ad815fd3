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

nlohmann::json optional_json(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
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
        {"on", state.account_key.has_value()},
        {"nick", optional_json(state.nick)},
        {"busy", state.busy},
        {"answers", state.answers},
        {"error", state.error},
        {"codes", state.codes},
        {"note", state.note},
    };
    const nlohmann::json object = {
        {"phase", phase_word(derive_phase(state))},
        {"online", state.online ? nlohmann::json(*state.online) : nlohmann::json(nullptr)},
        {"installed", optional_release_json(state.installed)},
        {"latest", optional_release_json(state.latest)},
        {"done", state.done},
        {"total", state.latest ? state.latest->size : std::uint64_t{0}},
        {"speed", nullptr},  // its text is speed_text's, below
        {"message", state.message},
        {"verify", state.verify},
        {"path", platform::path_display_text(state.game_folder)},
        {"launcher", launcher_version},
        {"account", std::move(account)},
    };
    // Member by member, in the object's (byte) order of the keys.
    std::string text = "{";
    for (const auto& [key, value] : object.items()) {
        if (text.size() > 1) {
            text += ',';
        }
        text += compact(nlohmann::json(key)) + ':' + (key == "speed" ? speed_text(state.speed) : compact(value));
    }
    return text + '}';
}

void publish_state(LauncherState& state) {
    state.page.evaluate_script("window.launcher && launcher.state(" + state_json(state) + ")");
}

}  // namespace talus::launcher
