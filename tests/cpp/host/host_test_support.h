#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"
#include "test_files.h"

namespace quillmere::testing {

namespace fs = std::filesystem;

// Makes `root` a host root whose sidecar/host.mjs is the named fake host.
inline void install_fake_host(const fs::path& root, const std::string& fake) {
    fs::create_directories(root / "sidecar");
    fs::copy_file(fs::path(QUILLMERE_FAKE_HOSTS_DIR) / fake, root / "sidecar" / "host.mjs",
                  fs::copy_options::overwrite_existing);
}

inline pid_t read_pid_file(const fs::path& path) {
    return static_cast<pid_t>(std::stol(read_file(path)));
}

// True while a process with this id exists (zombies included).
inline bool process_exists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// True once a child of ours has ended and can be waited for; it is not reaped. (A zombie
// state in /proc is not enough: the main thread of a multi-threaded process shows it while
// the other threads are still ending.)
inline bool has_ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
           info.si_pid == pid;
}

inline bool wait_until_ended(pid_t pid) {
    return eventually([pid] { return has_ended(pid); });
}

inline std::size_t count_entries(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++n;
    }
    return n;
}

inline std::size_t thread_count() {
    return count_entries("/proc/self/task");
}
inline std::size_t open_fd_count() {
    return count_entries("/proc/self/fd");
}

// True once a process has ended, or is a zombie left for whoever reaps it.
inline bool is_gone(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) {
        return true;
    }
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z' ||
           stat[close + 2] == 'X';
}

// The processes whose parent is this one and whose command line mentions `word`.
inline std::vector<pid_t> children_running(const std::string& word) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        std::ifstream cmdline(entry.path() / "cmdline");
        const std::string command((std::istreambuf_iterator<char>(cmdline)),
                                  std::istreambuf_iterator<char>());
        if (ppid == ::getpid() && state != "Z" && command.find(word) != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

}  // namespace quillmere::testing
