#include "host/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "util/text.h"

extern char** environ;

namespace quillmere {

namespace {

ProcessExit decode_wait_status(int status) {
    if (WIFSIGNALED(status)) {
        return {ProcessExit::Kind::signaled, WTERMSIG(status)};
    }
    return {ProcessExit::Kind::exited, WEXITSTATUS(status)};
}

// A pipe whose two ends are close-on-exec and never take descriptors 0 to 2, so that the
// child's dup2 onto its standard streams cannot clobber another pipe end.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

UniqueFd above_standard_streams(UniqueFd fd) {
    if (fd.get() > 2) {
        return fd;
    }
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        return UniqueFd{};
    }
    return UniqueFd{moved};
}

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return Err{os_error_text(errno)};
    }
    Pipe p{above_standard_streams(UniqueFd{fds[0]}), above_standard_streams(UniqueFd{fds[1]})};
    if (!p.read || !p.write) {
        return Err{os_error_text(errno)};
    }
    return p;
}

// The inherited environment with the requested variables replaced or added.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : extra) {
            if (text.size() > name.size() && text.substr(0, name.size()) == name &&
                text[name.size()] == '=') {
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            env.emplace_back(text);
        }
    }
    for (const auto& [name, value] : extra) {
        env.push_back(name + "=" + value);
    }
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// RAII holders for the posix_spawn attribute objects.
struct FileActions {
    posix_spawn_file_actions_t value;
    FileActions() { posix_spawn_file_actions_init(&value); }
    ~FileActions() { posix_spawn_file_actions_destroy(&value); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t value;
    SpawnAttributes() { posix_spawnattr_init(&value); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

std::string ProcessExit::text() const {
    if (kind == Kind::signaled) {
        return "signal " + std::to_string(value);
    }
    return exit_code_text(static_cast<std::uint32_t>(value));
}

std::string exit_code_text(std::uint32_t code) {
    return "exit " + std::to_string(static_cast<std::int32_t>(code));
}

Result<ChildProcess> ChildProcess::spawn(const SpawnRequest& request) {
    auto in = make_pipe();
    if (!in) {
        return Err{in.error()};
    }
    auto out = make_pipe();
    if (!out) {
        return Err{out.error()};
    }
    auto err = make_pipe();
    if (!err) {
        return Err{err.error()};
    }

    FileActions actions;
    SpawnAttributes attributes;
    int rc = posix_spawn_file_actions_adddup2(&actions.value, in.value().read.get(), 0);
    if (rc == 0) {
        rc = posix_spawn_file_actions_adddup2(&actions.value, out.value().write.get(), 1);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_adddup2(&actions.value, err.value().write.get(), 2);
    }
    if (rc == 0) {
        // Descriptors that other code opened without close-on-exec stay with us.
        rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_addchdir_np(&actions.value, request.working_dir.c_str());
    }
    if (rc == 0) {
        // The child starts with no blocked signals and default handling of the signals a
        // parent commonly ignores, whatever this thread has set.
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
            sigaddset(&defaults, sig);
        }
        posix_spawnattr_setsigmask(&attributes.value, &empty);
        posix_spawnattr_setsigdefault(&attributes.value, &defaults);
        // Its own process group: a Ctrl-C typed in a terminal reaches our process, which
        // decides what happens to the host, not the host directly.
        posix_spawnattr_setpgroup(&attributes.value, 0);
        rc = posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGMASK |
                                                             POSIX_SPAWN_SETSIGDEF |
                                                             POSIX_SPAWN_SETPGROUP);
    }
    if (rc != 0) {
        return Err{os_error_text(rc)};
    }

    std::vector<std::string> argv_strings;
    argv_strings.push_back(request.program.string());
    argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv = pointers_to(argv_strings);
    std::vector<std::string> env_strings = child_environment(request.extra_env);
    std::vector<char*> envp = pointers_to(env_strings);

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, request.program.c_str(), &actions.value, &attributes.value,
                       argv.data(), envp.data());
    if (rc != 0) {
        return Err{os_error_text(rc)};
    }
    // The child's ends close here with the pipes; the parent keeps its own.
    return ChildProcess(pid, std::move(in.value().write), std::move(out.value().read),
                        std::move(err.value().read));
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err)
    : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_(other.exit_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {
    other.stdin_.reset();
    other.stdout_.reset();
    other.stderr_.reset();
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0 || exit_) {
        return;
    }
    // Not killed and not yet reaped: reap it whenever it ends so no zombie stays behind.
    try {
        std::thread([pid = pid_] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the process stays a zombie after it ends.
    }
}

std::optional<UniqueFd> ChildProcess::take_stdin() {
    return std::exchange(stdin_, std::nullopt);
}

std::optional<UniqueFd> ChildProcess::take_stdout() {
    return std::exchange(stdout_, std::nullopt);
}

std::optional<UniqueFd> ChildProcess::take_stderr() {
    return std::exchange(stderr_, std::nullopt);
}

Result<std::optional<ProcessExit>> ChildProcess::try_wait() {
    if (exit_) {
        return std::optional<ProcessExit>(exit_);
    }
    int status = 0;
    pid_t rc;
    while ((rc = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (rc < 0) {
        return Err{os_error_text(errno)};
    }
    if (rc == 0) {
        return std::optional<ProcessExit>();
    }
    exit_ = decode_wait_status(status);
    return std::optional<ProcessExit>(exit_);
}

void ChildProcess::kill_and_wait() {
    if (pid_ <= 0 || exit_) {
        return;
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t rc;
    while ((rc = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    // A failed wait still counts as reaped: the process cannot be waited for any more.
    exit_ =
        rc == pid_ ? decode_wait_status(status) : ProcessExit{ProcessExit::Kind::signaled, SIGKILL};
}

}  // namespace quillmere
