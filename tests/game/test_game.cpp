// A stand-in for TALUS.exe in launch tests. It writes the file "game-ran" in
// its working folder, holding its argument count and the value of
// TALUS_TEST_GAME_TEXT (so a test sees the folder, the arguments and the
// environment it was started with), then exits. With TALUS_TEST_GAME_HOLD
// naming a file it first writes "game-holding" (so that a test knows it runs)
// and waits, at most 30 s, until that file exists.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/arguments.hpp"
#include "platform/environment.hpp"

int main(int argc, char** argv) {
    namespace platform = talus::platform;
    const auto arguments = platform::program_arguments(argc, argv);
    if (const auto hold = platform::environment_path("TALUS_TEST_GAME_HOLD")) {
        std::ofstream("game-holding", std::ios::binary) << "holding\n";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(*hold) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const auto text = platform::environment_text("TALUS_TEST_GAME_TEXT");
    std::ofstream marker("game-ran", std::ios::binary);
    marker << "arguments " << arguments.size() << "\n"
           << "text " << text.value_or("") << "\n";
    return marker ? 0 : 1;
}
