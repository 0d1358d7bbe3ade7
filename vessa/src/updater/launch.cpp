// Starting the updated program: a process of its own session that outlives this one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <string>
#include <vector>

#include "vessa/updater_service.h"

extern char** environ;

namespace vessa {

Result<Done> launch_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    if (copy.empty()) {
        copy.push_back(program.string());
    }
    std::vector<char*> argv;
    for (auto& arg : copy) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (rc == 0) {
        // A signal mask or ignored signals of this process's threads must not reach the new one.
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t defaults;
        sigfillset(&defaults);
        posix_spawnattr_setsigmask(&attributes, &empty);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        rc = posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = -1;
    if (rc == 0) {
        rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return Err{"cannot start " + program.string() + ": " + std::strerror(rc) + " (os error " +
                   std::to_string(rc) + ")"};
    }
    return Done{};
}

}  // namespace vessa
