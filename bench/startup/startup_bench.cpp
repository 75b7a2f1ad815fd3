// startup_bench: talus-launcher against the floor, a minimal WebKitGTK
// program, on the same display in the same run. Prints the median time to the
// first "ready" (seen as the release check's connection, which the launcher
// makes on "ready") against the floor's first load, the PSS of each process
// tree after 5 s idle, the launcher's after 10 s minimised, and the CPU time
// of its tree during those 10 s.
// Usage: startup_bench LAUNCHER FLOOR [RUNS]; needs DISPLAY with a window manager.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto ready_limit = 60s;
constexpr auto idle_time = 5s;
constexpr auto minimised_time = 10s;
// Pausing the videos and dropping the rendered frames happen right after the
// window is minimised; the quiet that follows is what is measured.
constexpr auto minimise_settle = 2s;

[[noreturn]] void die(const std::string& text) {
    std::fprintf(stderr, "startup_bench: %s\n", text.c_str());
    std::exit(1);
}

// A loopback listener standing in for the game server.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            die("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    [[nodiscard]] int port() const { return port_; }

    // Waits for one connection and closes it; false on time-out.
    bool accept_one(std::chrono::milliseconds limit) const {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) {
            return false;
        }
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            ::close(connection);
        }
        return connection >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct Child {
    pid_t pid = -1;
    int output = -1;  // the child's standard output, when piped
};

Child start(const std::string& program, const std::vector<std::string>& extra_environment, bool pipe_output) {
    std::vector<std::string> environment(extra_environment);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_ends[2] = {-1, -1};
    if (pipe_output) {
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
            die("pipe");
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own, so that the whole tree can be stopped.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    Child child;
    if (posix_spawn(&child.pid, program.c_str(), &actions, &attributes, argv, envp.data()) != 0) {
        die("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipe_output) {
        ::close(pipe_ends[1]);
        child.output = pipe_ends[0];
    }
    return child;
}

std::vector<pid_t> process_tree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

// The tree's memory from /proc/*/smaps_rollup: PSS, which also charges a
// share of the libraries that other programs on the machine map, and the
// private part alone, which they do not move.
struct Memory {
    double pss_mib = 0;
    double private_mib = 0;
};

Memory tree_memory(pid_t root) {
    double pss = 0;
    double own = 0;
    for (pid_t pid : process_tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.starts_with("Pss:")) {
                pss += std::stod(line.substr(4));
            } else if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) {
                own += std::stod(line.substr(14));
            }
        }
    }
    return {pss / 1024.0, own / 1024.0};
}

double tree_cpu_seconds(pid_t root) {
    const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double ticks = 0;
    for (pid_t pid : process_tree(root)) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        // Fields 3 to 13 precede utime (14) and stime (15).
        for (int i = 3; i <= 13; ++i) {
            rest >> field;
        }
        double user = 0;
        double system = 0;
        rest >> user >> system;
        ticks += user + system;
    }
    return ticks / ticks_per_second;
}

void stop(Child& child) {
    if (child.pid > 0) {
        ::kill(-child.pid, SIGTERM);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::kill(-child.pid, SIGKILL);
        child.pid = -1;
    }
    if (child.output >= 0) {
        ::close(child.output);
        child.output = -1;
    }
}

struct Run {
    // The launcher's own game server: a fresh one per start, so that a
    // connection left waiting by one start never counts for the next.
    std::unique_ptr<Listener> server;
    Child child;
    std::filesystem::path folder;
    double start_ms = 0;
};

std::filesystem::path fresh_folder(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("talus-bench-" + name + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        die("mkdtemp");
    }
    return pattern;
}

// One home for the whole run, shared by every start: the floor's web data
// goes there instead of the user's, and caches that any installed program
// would have warm (GStreamer's plugin registry above all) stay warm.
const std::filesystem::path& bench_home() {
    static const std::filesystem::path home = fresh_folder("home");
    return home;
}

std::vector<std::string> private_folders() {
    const std::filesystem::path& home = bench_home();
    return {"XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string()};
}

// Starts the launcher with a fresh data folder and a saved sign-in, so that
// the game view shows with its video (the listener answers no account check,
// and a check that fails to connect keeps the session); returns once it is
// ready.
Run start_launcher(const std::string& program) {
    Run run;
    run.server = std::make_unique<Listener>();
    const Listener& server = *run.server;
    run.folder = fresh_folder("launcher");
    std::filesystem::create_directories(run.folder / "TALUS");
    std::ofstream(run.folder / "TALUS" / "session.txt") << "bench\n" << std::string(64, 'a') << "\n";
    std::vector<std::string> environment = private_folders();
    environment.push_back("LOCALAPPDATA=" + run.folder.string());
    environment.push_back("TALUS_SERVER=127.0.0.1:" + std::to_string(server.port()));
    const auto begin = Clock::now();
    run.child = start(program, environment, false);
    if (!server.accept_one(ready_limit)) {
        die("the launcher did not become ready");
    }
    run.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    return run;
}

Run start_floor(const std::string& program) {
    Run run;
    run.folder = fresh_folder("floor");
    const auto begin = Clock::now();
    run.child = start(program, private_folders(), true);
    std::string seen;
    char buffer[64];
    while (seen.find("loaded\n") == std::string::npos) {
        pollfd waiting{run.child.output, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(ready_limit).count())) != 1) {
            die("the floor did not load");
        }
        const ssize_t count = ::read(run.child.output, buffer, sizeof buffer);
        if (count <= 0) {
            die("the floor ended before it loaded");
        }
        seen.append(buffer, static_cast<std::size_t>(count));
    }
    run.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    return run;
}

void finish(Run& run) {
    stop(run.child);
    run.server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(run.folder, ignored);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The window manager may still be mapping the window: a few tries.
bool minimise_window_of(pid_t pid) {
    const std::string command = "xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                " --name '^Crumbleton$' windowminimize >/dev/null 2>&1";
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (std::system(command.c_str()) == 0) {
            return true;
        }
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::getenv("DISPLAY") == nullptr) {
        std::fputs("usage: startup_bench LAUNCHER FLOOR [RUNS]  (on a display with a window manager)\n", stderr);
        return 2;
    }
    const std::string launcher = argv[1];
    const std::string floor = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    // One unmeasured start of each warms the file cache; then the two take
    // turns, so that a slower phase of the machine hits both alike.
    Run warm = start_launcher(launcher);
    finish(warm);
    warm = start_floor(floor);
    finish(warm);
    std::vector<double> launcher_ms;
    std::vector<double> floor_ms;
    for (int i = 0; i < runs; ++i) {
        Run run = start_launcher(launcher);
        launcher_ms.push_back(run.start_ms);
        finish(run);
        run = start_floor(floor);
        floor_ms.push_back(run.start_ms);
        finish(run);
    }

    Run shown = start_launcher(launcher);
    std::this_thread::sleep_for(idle_time);
    const Memory launcher_idle = tree_memory(shown.child.pid);
    if (!minimise_window_of(shown.child.pid)) {
        die("cannot minimise the launcher's window");
    }
    std::this_thread::sleep_for(minimise_settle);
    const double cpu_before = tree_cpu_seconds(shown.child.pid);
    std::this_thread::sleep_for(minimised_time);
    const double cpu_minimised = tree_cpu_seconds(shown.child.pid) - cpu_before;
    const Memory launcher_minimised = tree_memory(shown.child.pid);
    finish(shown);

    Run idle_floor = start_floor(floor);
    std::this_thread::sleep_for(idle_time);
    const Memory floor_idle = tree_memory(idle_floor.child.pid);
    finish(idle_floor);

    const double launcher_median = median(launcher_ms);
    const double floor_median = median(floor_ms);
    const double minimised_seconds = std::chrono::duration<double>(minimised_time).count();
    std::printf(
        "startup, median of %d runs: talus-launcher first \"ready\" %.0f ms, floor first load %.0f ms: "
        "ratio %.2f (target at most 1.50)\n",
        runs, launcher_median, floor_median, launcher_median / floor_median);
    std::printf(
        "memory after 5 s idle, PSS of the process tree: talus-launcher %.1f MiB, floor %.1f MiB: "
        "ratio %.2f (target at most 1.50); private memory %.1f MiB against %.1f MiB: ratio %.2f\n",
        launcher_idle.pss_mib, floor_idle.pss_mib, launcher_idle.pss_mib / floor_idle.pss_mib,
        launcher_idle.private_mib, floor_idle.private_mib, launcher_idle.private_mib / floor_idle.private_mib);
    std::printf(
        "memory after 2 + 10 s minimised: talus-launcher PSS %.1f MiB, %s than shown (%.1f MiB); "
        "private %.1f MiB (shown %.1f MiB)\n",
        launcher_minimised.pss_mib, launcher_minimised.pss_mib < launcher_idle.pss_mib ? "lower" : "NOT lower",
        launcher_idle.pss_mib, launcher_minimised.private_mib, launcher_idle.private_mib);
    std::printf(
        "cpu during 10 s minimised, from 2 s after minimising: talus-launcher tree %.3f s = %.2f %% of one core "
        "(target under 1 %%)\n",
        cpu_minimised, 100.0 * cpu_minimised / minimised_seconds);
    std::printf("runs (ms): launcher");
    for (double value : launcher_ms) {
        std::printf(" %.0f", value);
    }
    std::printf("; floor");
    for (double value : floor_ms) {
        std::printf(" %.0f", value);
    }
    std::printf("\n");
    std::error_code ignored;
    std::filesystem::remove_all(bench_home(), ignored);
    return 0;
}
