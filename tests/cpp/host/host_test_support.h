#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

// Writes the generated PDFs into `folder`. On Windows they are copied from the build's fixture
// folder: the generator needs qpdf, a tool of the build machine, for the locked PDFs.
inline bool make_pdf_fixtures(const fs::path& folder) {
#ifdef _WIN32
    std::error_code ec;
    fs::copy(QUILLMERE_FIXTURE_DIR, folder, fs::copy_options::recursive, ec);
    return !ec && fs::exists(folder / "expected.json");
#else
    return run_program({"node", QUILLMERE_PDF_GENERATOR, folder.string()}).status == 0;
#endif
}

inline pid_t read_pid_file(const fs::path& path) {
    return static_cast<pid_t>(std::stol(read_file(path)));
}

#ifdef _WIN32
// True while the process with this id runs.
inline bool process_exists(pid_t pid) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return false;
    }
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

// What children_running finds a PDF host by: its program on Windows, its script elsewhere.
inline constexpr const char* kHostWord = "node.exe";

// Holds every thread of the process (the counterpart of SIGSTOP).
inline bool suspend_process(pid_t pid) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    bool held = false;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != static_cast<DWORD>(pid)) {
            continue;
        }
        if (const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            held = ::SuspendThread(thread) != static_cast<DWORD>(-1) || held;
            ::CloseHandle(thread);
        }
    }
    ::CloseHandle(snapshot);
    return held;
}

// Kills the process at once (TerminateProcess with exit code 1, as vessa::kill_process does).
inline bool kill_now(pid_t pid) {
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    const bool killed = process != nullptr && ::TerminateProcess(process, 1);
    if (process != nullptr) {
        ::CloseHandle(process);
    }
    return killed;
}

// True once the process has ended (whether or not its parent has asked for its exit code).
inline bool has_ended(pid_t pid) {
    return !process_exists(pid);
}

inline bool wait_until_ended(pid_t pid) {
    return eventually([pid] { return has_ended(pid); });
}

inline bool is_gone(pid_t pid) {
    return !process_exists(pid);
}

inline std::size_t thread_count() {
    std::size_t n = 0;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        n += entry.th32OwnerProcessID == ::GetCurrentProcessId() ? 1 : 0;
    }
    ::CloseHandle(snapshot);
    return n;
}

// The open handles of this process (the counterpart of its open descriptors).
inline std::size_t open_fd_count() {
    DWORD n = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &n);
    return n;
}

// The running processes whose parent is this one and whose executable's name holds `word`
// (Windows keeps no other process's command line at hand: a host is found as "node").
inline std::vector<pid_t> children_running(const std::string& word) {
    std::vector<pid_t> found;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        const std::string name = vessa::path_to_utf8(fs::path(entry.szExeFile));
        const auto pid = static_cast<pid_t>(entry.th32ProcessID);
        if (entry.th32ParentProcessID == ::GetCurrentProcessId() &&
            name.find(word) != std::string::npos && process_exists(pid)) {
            found.push_back(pid);
        }
    }
    ::CloseHandle(snapshot);
    return found;
}

#else
// True while a process with this id exists (zombies included).
inline bool process_exists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

inline constexpr const char* kHostWord = "host.mjs";

inline bool kill_now(pid_t pid) {
    return ::kill(pid, SIGKILL) == 0;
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

#endif

}  // namespace quillmere::testing
