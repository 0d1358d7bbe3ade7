/*
 * Starts, waits for, signals and inspects child processes. spawn_process takes one of two paths:
 * posix_spawn with file actions and attributes, or, when the child must die with its parent, fork
 * and exec that report set-up failures through a close-on-exec pipe. Both paths first build argv
 * and the environment as owned strings and pass pointers into them. The wait, kill and pidfd
 * functions take the pid or handle a spawn returned, and the /proc readers find direct children
 * and dead states.
 */
#include "vessa/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

extern char** environ;

namespace vessa {
namespace {

// Moves a pipe end that landed on 0, 1 or 2, as happens when a standard stream was closed, to the
// lowest free descriptor from 3 up, with close-on-exec; otherwise the dup2 calls that set up a
// child's standard streams could overwrite it. A failed fcntl yields a UniqueFd holding -1, which
// make_pipe checks.
UniqueFd above_standard_streams(UniqueFd fd) {
    if (fd.get() > 2) {
        return fd;
    }
    return UniqueFd{::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3)};
}

// The inherited environment (none when `clear`) with the requested variables replaced or added.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra, bool clear) {
    std::vector<std::string> env;
    // An inherited entry is dropped when an extra variable has its name, then every extra pair is
    // appended, so requesting PATH=/x turns PATH=/usr/bin, HOME=/h into HOME=/h, PATH=/x; the '='
    // check keeps PATHX=1.
    for (char** entry = environ; !clear && entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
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

// The pointers point into `strings`, which must stay alive and unchanged until exec or posix_spawn
// has used them; the trailing null ends the array as exec requires.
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

int set_up_streams(posix_spawn_file_actions_t* actions, const SpawnOptions& options) {
    // Without a given descriptor stdin reads /dev/null, while stdout and stderr stay those of this
    // process. The first nonzero return stops the chain and is an error number, not errno.
    int rc = options.stdin_fd >= 0
                 ? posix_spawn_file_actions_adddup2(actions, options.stdin_fd, 0)
                 : posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0 && options.stdout_fd >= 0) {
        rc = posix_spawn_file_actions_adddup2(actions, options.stdout_fd, 1);
    }
    if (rc == 0 && options.stderr_fd >= 0) {
        rc = posix_spawn_file_actions_adddup2(actions, options.stderr_fd, 2);
    }
    if (rc == 0) {
        // Descriptors that other code opened without close-on-exec stay with us.
        rc = posix_spawn_file_actions_addclosefrom_np(actions, 3);
    }
    if (rc == 0 && !options.working_dir.empty()) {
        rc = posix_spawn_file_actions_addchdir_np(actions, options.working_dir.c_str());
    }
    return rc;
}

int set_up_attributes(posix_spawnattr_t* attributes, SpawnOptions::Detach detach) {
    // The child starts with no signal blocked and every signal at its default action, whatever
    // mask and ignored signals this thread has.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(attributes, &empty);
    posix_spawnattr_setsigdefault(attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Process group 0 makes the child lead a new group whose id is its own pid.
    if (detach == SpawnOptions::Detach::process_group) {
        posix_spawnattr_setpgroup(attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    } else if (detach == SpawnOptions::Detach::session) {
        flags |= POSIX_SPAWN_SETSID;
    }
    return posix_spawnattr_setflags(attributes, flags);
}

// fork and exec, for what posix_spawn cannot set up: the parent-death signal. Between fork and
// exec the child makes only async-signal-safe calls, and every signal is blocked so that no
// handler inherited from this process runs there.
Result<pid_t> fork_and_exec(const SpawnOptions& options, char* const* argv, char* const* envp) {
    // Everything the child needs is opened or computed before fork, because after fork the child
    // may make only async-signal-safe calls.
    UniqueFd null_input;
    if (options.stdin_fd < 0) {
        null_input.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!null_input) {
            return Err{os_error_text(errno)};
        }
    }
    // The child reports a failure before exec through this pipe; exec closes it.
    auto report = make_pipe();
    if (!report) {
        return Err{report.error()};
    }
    const int report_fd = report.value().write.get();
    const int stdin_fd = options.stdin_fd >= 0 ? options.stdin_fd : null_input.get();
    const char* working_dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
    const char* program = options.program.c_str();
    const pid_t parent = ::getpid();

    // Blocking every signal across fork keeps inherited handlers from running in the child before
    // they are reset; the parent restores its own mask right after.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Sends the errno value through the pipe and exits with 127; the parent turns that value
        // into the spawn error.
        auto fail = [report_fd](int err) {
            (void)!::write(report_fd, &err, sizeof err);
            ::_exit(127);
        };
        if (options.detach == SpawnOptions::Detach::process_group && ::setpgid(0, 0) != 0) {
            fail(errno);
        }
        if (options.detach == SpawnOptions::Detach::session && ::setsid() < 0) {
            fail(errno);
        }
        // The child is sent SIGKILL when its parent ends.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            fail(errno);
        }
        if (::getppid() != parent) {
            ::_exit(127);  // the parent ended before the signal was armed
        }
        // Handlers are reset while every signal is still blocked, so none can run before exec.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) {
            ::sigaction(signal, &defaults, nullptr);  // fails harmlessly for SIGKILL and SIGSTOP
        }
        // stdin_fd is either the caller's descriptor or /dev/null, so stdin is always replaced;
        // stdout and stderr only when given.
        if (::dup2(stdin_fd, 0) < 0 ||
            (options.stdout_fd >= 0 && ::dup2(options.stdout_fd, 1) < 0) ||
            (options.stderr_fd >= 0 && ::dup2(options.stderr_fd, 2) < 0)) {
            fail(errno);
        }
        // Every other descriptor closes at exec, the report pipe included.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            fail(errno);
        }
        if (working_dir != nullptr && ::chdir(working_dir) != 0) {
            fail(errno);
        }
        // The mask is cleared only right before execve; if execve returns, its errno is reported.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program, argv, envp);
        fail(errno);
    }
    // errno is saved before pthread_sigmask can change it.
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        return Err{os_error_text(fork_error)};
    }
    // The parent drops its write end so that the read below ends with EOF once the child's copy
    // closes at exec.
    report.value().write.reset();
    int child_error = 0;
    ssize_t n;
    while ((n = ::read(report.value().read.get(), &child_error, sizeof child_error)) < 0 &&
           errno == EINTR) {
    }
    // Zero bytes means exec succeeded. A full int is the child's errno; a short read or a read
    // error becomes EIO.
    if (n == 0) {
        return pid;
    }
    // Set-up or exec failed: reap the child.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Err{os_error_text(n == static_cast<ssize_t>(sizeof child_error) ? child_error : EIO)};
}

}  // namespace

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

Result<pid_t> spawn_process(const SpawnOptions& options) {
    // PR_SET_PDEATHSIG has no posix_spawn attribute, so these children go through fork_and_exec.
    // On both paths an empty argv becomes one holding the program path as argv[0].
    if (options.die_with_parent) {
        std::vector<std::string> argv_strings = options.argv;
        if (argv_strings.empty()) {
            argv_strings.push_back(options.program.string());
        }
        std::vector<char*> argv = pointers_to(argv_strings);
        std::vector<std::string> env_strings =
            child_environment(options.extra_env, options.clear_env);
        std::vector<char*> envp = pointers_to(env_strings);
        return fork_and_exec(options, argv.data(), envp.data());
    }
    FileActions actions;
    SpawnAttributes attributes;
    int rc = set_up_streams(&actions.value, options);
    if (rc == 0) {
        rc = set_up_attributes(&attributes.value, options.detach);
    }
    if (rc != 0) {
        return Err{os_error_text(rc)};
    }
    std::vector<std::string> argv_strings = options.argv;
    if (argv_strings.empty()) {
        argv_strings.push_back(options.program.string());
    }
    std::vector<char*> argv = pointers_to(argv_strings);
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    // The environment is copied only when it changes; otherwise the child gets `environ` as is.
    if (!options.extra_env.empty() || options.clear_env) {
        env_strings = child_environment(options.extra_env, options.clear_env);
        envp = pointers_to(env_strings);
    }
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, hence os_error_text(rc).
    rc = ::posix_spawn(&pid, options.program.c_str(), &actions.value, &attributes.value,
                       argv.data(), envp.empty() ? environ : envp.data());
    if (rc != 0) {
        return Err{os_error_text(rc)};
    }
    return pid;
}

namespace {

// A process killed by a signal gives {true, signal number}; any other status gives {false, exit
// code}.
ExitStatus decode_wait_status(int status) {
    if (WIFSIGNALED(status)) {
        return {true, WTERMSIG(status)};
    }
    return {false, WEXITSTATUS(status)};
}

}  // namespace

Result<std::optional<ExitStatus>> try_wait_process(pid_t pid) {
    int status = 0;
    pid_t rc;
    while ((rc = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (rc < 0) {
        return Err{os_error_text(errno)};
    }
    // With WNOHANG, 0 means the child has not ended yet, reported as an empty optional.
    if (rc == 0) {
        return std::optional<ExitStatus>();
    }
    return std::optional<ExitStatus>(decode_wait_status(status));
}

Result<ExitStatus> wait_process(pid_t pid) {
    int status = 0;
    // Blocks until the child ends, retrying when a signal interrupts waitpid; the status is
    // reaped, so the pid cannot be waited for again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return Err{os_error_text(errno)};
        }
    }
    return decode_wait_status(status);
}

void kill_process(pid_t pid) {
    ::kill(pid, SIGKILL);
}

// SIGPIPE is blocked in this thread only, and a SIGPIPE raised by our own
// write is taken off the pending set before the mask is restored, so no other thread and no
// process-wide handler is affected.
std::optional<std::string> write_to_pipe(int fd, std::string_view data) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    sigset_t pending;
    // A SIGPIPE that was pending before the write is left alone; only one raised by this write is
    // taken below.
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;

    int error = 0;
    // Partial writes continue where they stopped and EINTR retries, so on success all of `data`
    // went out; empty data writes nothing and succeeds.
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }

    // A zero timeout makes sigtimedwait take the pending SIGPIPE without waiting.
    if (error == EPIPE && !already_pending) {
        timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) {
        return os_error_text(error);
    }
    return std::nullopt;
}

std::intptr_t open_process_handle(pid_t pid) {
#ifdef SYS_pidfd_open
    // A pidfd names this exact process, so a signal sent through it cannot reach another process
    // that later reuses the pid. -1 where the call is missing or fails.
    return static_cast<std::intptr_t>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void kill_by_process_handle(std::intptr_t handle) {
#ifdef SYS_pidfd_send_signal
    (void)::syscall(SYS_pidfd_send_signal, static_cast<int>(handle), SIGKILL, nullptr, 0);
#else
    (void)handle;
#endif
}

void close_process_handle(std::intptr_t handle) {
    ::close(static_cast<int>(handle));
}

ProcessId current_process_id() {
    return ::getpid();
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    // errno is set on failure because callers such as XdgAutostart::start report it.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        errno = ec ? ec.value() : ENOENT;
        return std::nullopt;
    }
    return exe;
}

namespace {

// "state ppid" of process `pid` from /proc, or nothing when it is gone.
std::optional<std::pair<char, long>> process_state(const std::string& pid) {
    // For a process that is gone the file does not open, `stat` stays empty and the search below
    // returns nullopt.
    std::ifstream stat_file("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(stat_file, stat);
    // "pid (name) state ppid …"; the name may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    // rfind finds the last ')', so in "7 (a) b) S 1" the text after it is " S 1", giving state 'S'
    // and ppid 1.
    if (close == std::string::npos) {
        return std::nullopt;
    }
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) {
        return std::nullopt;
    }
    return std::pair{state, ppid};
}

}  // namespace

std::vector<pid_t> kill_child_processes() {
    std::vector<pid_t> killed;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        return killed;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only entries that are whole numbers are processes; "self" and other names are skipped.
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const auto state = process_state(entry->d_name);
        // Only direct children, whose ppid is this process, are killed; their own children are
        // not, and none is reaped here.
        if (state && state->second == self) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            killed.push_back(static_cast<pid_t>(pid));
        }
    }
    return killed;
}

bool process_is_running(pid_t pid) {
    // pid 0 or below would address a process group in kill, so it is refused. EPERM still means
    // the process exists.
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) {
        return false;
    }
    // Where /proc cannot say, a process that can be signalled counts as running.
    const auto state = process_state(std::to_string(pid));
    // 'Z' and 'X' count as ended, so a child that has exited but is not yet reaped reads as not
    // running.
    return !state || (state->first != 'Z' && state->first != 'X');
}

}  // namespace vessa
