/*
 * Starts a child process through posix_spawn and waits for it to end. The request becomes a list
 * of file actions and a set of attributes, both held by a local description that is destroyed on
 * every return. Each step runs only if rc is still 0, so the first failure is the one returned, as
 * the error number these calls give back directly instead of through errno.
 */
#include "spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <vector>

extern char** environ;

namespace talus::platform::posix {
namespace {

// Owns the two posix_spawn descriptions for the length of one call.
struct SpawnDescription {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnDescription() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnDescription() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnDescription(const SpawnDescription&) = delete;
    SpawnDescription& operator=(const SpawnDescription&) = delete;
};

}  // namespace

std::expected<pid_t, int> spawn(const SpawnRequest& request) {
    SpawnDescription description;
    int rc = 0;
    // The child performs file actions in the order they are added. The folder change comes before
    // the program is executed, so a relative program path containing a slash is resolved from the
    // new folder.
    if (request.working_folder != nullptr) {
        rc = posix_spawn_file_actions_addchdir_np(&description.actions, request.working_folder);
    }
    if (rc == 0 && request.standard_input >= 0) {
        rc = posix_spawn_file_actions_adddup2(&description.actions, request.standard_input, 0);
    }
    if (rc == 0 && request.standard_output >= 0) {
        rc = posix_spawn_file_actions_adddup2(&description.actions, request.standard_output, 1);
    }
    if (rc == 0 && request.standard_error >= 0) {
        rc = posix_spawn_file_actions_adddup2(&description.actions, request.standard_error, 2);
    }
    // Only the standard handles reach the child: no socket or file of a task.
    if (rc == 0) {
        // Must stay after the duplications: added earlier, it would close the very descriptors
        // they copy from.
        rc = posix_spawn_file_actions_addclosefrom_np(&description.actions, 3);
    }
    // A clean start: nothing the launcher blocks or ignores carries over.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&description.attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&description.attributes, &all);
    if (rc == 0) {
        // Without these flags posix_spawn ignores the mask and the default set stored above.
        rc = posix_spawnattr_setflags(&description.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (rc != 0) {
        return std::unexpected(rc);
    }

    // The pointers borrow the request's strings, which outlive the call. Two arguments make four
    // entries: program, both arguments and the closing null.
    std::vector<char*> argv;
    argv.reserve(request.arguments.size() + 2);
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const std::string& argument : request.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t child = 0;
    rc = request.search_path ? posix_spawnp(&child, request.program.c_str(), &description.actions,
                                            &description.attributes, argv.data(), environ)
                             : posix_spawn(&child, request.program.c_str(), &description.actions,
                                           &description.attributes, argv.data(), environ);
    if (rc != 0) {
        return std::unexpected(rc);
    }
    return child;
}

int wait_for(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // This is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS; on Linux exit
    // code 3 arrives as 768.
    return status;
}

}  // namespace talus::platform::posix
