#include "game.hpp"

#include <memory>

#include "platform/process.hpp"
#include "src/lib/game_files.hpp"
#include "tasks.hpp"

namespace talus::launcher {

void launch_game(LauncherState& state) {
    // Nothing of the account goes on the command line or in the environment:
    // the game reads session.txt.
    auto process = platform::ChildProcess::start(state.game_folder / game_file_name, state.game_folder);
    if (!process) {
        state.message = std::string(launch_failed_text) + process.error();
        return;
    }
    state.running = true;
    state.message.clear();
    state.page.minimize_window();
    // The watcher owns the process from here until it has ended.
    start_task([proxy = state.proxy, game = std::make_shared<platform::ChildProcess>(std::move(*process))] {
        game->wait();
        proxy.send(GameExited{});
    });
}

void apply_game_exited(LauncherState& state) { state.running = false; }

}  // namespace talus::launcher
