#include "state_json.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "phase.hpp"
#include "platform/environment.hpp"

namespace talus::launcher {
namespace {

// nlohmann::json keeps object members in a std::map, whose order is the byte
// order of the keys; numbers of type double are written as the shortest
// text that reads back the same, with ".0" when integral.
nlohmann::json optional_release_json(const std::optional<Release>& release) {
    return release ? release_json(*release) : nlohmann::json(nullptr);
}

nlohmann::json optional_json(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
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
        {"speed", std::isfinite(state.speed) ? nlohmann::json(state.speed) : nlohmann::json(nullptr)},
        {"message", state.message},
        {"verify", state.verify},
        {"path", platform::path_display_text(state.game_folder)},
        {"launcher", launcher_version},
        {"account", std::move(account)},
    };
    // Every text is UTF-8 already; replacing is the fallback that keeps a
    // stray byte from ever stopping publication.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void publish_state(LauncherState& state) {
    state.page.evaluate_script("window.launcher && launcher.state(" + state_json(state) + ")");
}

}  // namespace talus::launcher
