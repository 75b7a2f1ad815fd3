#include "game.hpp"

#include <memory>

#include "platform/process.hpp"
#include "src/lib/game_files.hpp"

namespace talus::launcher {

void launch_game(LauncherState& state) {
    // Nothing of the account goes on the command line or in the environment:
    // the game reads session.txt.
    auto process = platform::ChildProcess::start(state.startup.game_folder / game_file_name, state.startup.game_folder);
    if (!process) {
        state.texts.game_status = std::string(launch_failed_text) + process.error();
        return;
    }
    state.release.game_running = true;
    state.texts.game_status.clear();
    state.page.minimize_window();
    // The watcher owns the process from here until it has ended.
    state.start_task([proxy = state.proxy, game = std::make_shared<platform::ChildProcess>(std::move(*process))] {
        game->wait();
        proxy.send(GameExited{});
    });
}

void apply_game_exited(LauncherState& state) { state.release.game_running = false; }

}  // namespace talus::launcher
