#pragma once

// Programs started by the tests: no shell, standard input /dev/null or a file, both output streams
// captured in files of a private temporary folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

extern char** environ;

namespace quillmere::testing {

struct ProgramOptions {
    std::optional<std::filesystem::path> cwd;     // unset: ours
    std::optional<std::vector<std::string>> env;  // the whole environment; unset: ours
    bool own_process_group = false;               // like a job started from a terminal
};

// The exit status: the exit code, 128 + the signal after a death by signal, -1 when the program
// could not be started.
struct ProgramOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Our environment without the variables named (e.g. "HOME"), to which a test adds its own.
inline std::vector<std::string> environment_without(const std::vector<std::string>& names) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool dropped = false;
        for (const auto& name : names) {
            dropped = dropped || entry.rfind(name + "=", 0) == 0;
        }
        if (!dropped) {
            env.push_back(entry);
        }
    }
    return env;
}

// One started program (looked up on PATH when the name has no "/"). Killed and waited for when
// it is still running at destruction.
class RunningProgram {
  public:
    // `stdin_file`: read as standard input instead of /dev/null.
    explicit RunningProgram(const std::vector<std::string>& args,
                            const ProgramOptions& options = {},
                            const std::optional<std::filesystem::path>& stdin_file = std::nullopt)
        : capture_("quillmere-run") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string input = stdin_file ? stdin_file->string() : "/dev/null";
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (options.cwd) {
            posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (options.own_process_group) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        std::vector<std::string> arg_copy = args;
        std::vector<std::string> env_copy = options.env.value_or(std::vector<std::string>{});
        const std::vector<char*> argv = pointers(arg_copy);
        const std::vector<char*> envp = pointers(env_copy);
        const int rc = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(),
                                      options.env ? envp.data() : environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            start_error_ = "could not start " + args.at(0) + ": " + std::strerror(rc);
        }
    }
    ~RunningProgram() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& start_error() const { return start_error_; }

    // Waits for the end (once) and returns the exit status as in ProgramOutcome. A program
    // still running after `limit` is killed and reported as -1, so a test that expected it to
    // end fails instead of hanging the suite.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        if (pid_ > 0 && !waited_) {
            int raw = 0;
            const auto deadline = std::chrono::steady_clock::now() + limit;
            pid_t ended = 0;
            while ((ended = ::waitpid(pid_, &raw, WNOHANG)) == 0 || (ended < 0 && errno == EINTR)) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    ::kill(pid_, SIGKILL);
                    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
                    }
                    waited_ = true;
                    status_ = -1;
                    return status_;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            waited_ = true;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        return status_;
    }

    // What the program has written so far.
    std::string out() const { return read_file(out_path()); }
    std::string err() const { return start_error_.empty() ? read_file(err_path()) : start_error_; }

  private:
    static std::vector<char*> pointers(std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (auto& s : strings) {
            p.push_back(s.data());
        }
        p.push_back(nullptr);
        return p;
    }
    std::filesystem::path out_path() const { return capture_.path() / "out"; }
    std::filesystem::path err_path() const { return capture_.path() / "err"; }

    TempDir capture_;
    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = -1;
    std::string start_error_;
};

// Runs `args` to its end, optionally in `cwd` and with `env` as the whole environment.
inline ProgramOutcome run_program(
    const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& cwd = std::nullopt,
    const std::optional<std::vector<std::string>>& env = std::nullopt) {
    RunningProgram program(args, {cwd, env, false});
    const int status = program.wait();
    return {status, program.out(), program.err()};
}

}  // namespace quillmere::testing
