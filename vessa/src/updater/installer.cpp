// The install step: finding the running program's install prefix and running a verified
// self-extracting installer into it without questions.
#include "vessa/updater/installer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace vessa::updater {
namespace {

namespace fs = std::filesystem;

// The captured output is cut back to its last 4096 bytes once it passes 8192. Memory stays bounded
// while the final line survives.
constexpr std::size_t kOutputTail = 4096;

std::string os_error(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Closes a descriptor once.
class Fd {
  public:
    // A negative number means no descriptor. Moving transfers ownership, so each descriptor is
    // closed by exactly one object.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    int get() const { return fd_; }
    // The caller takes over closing. `run_installer` uses this to close by hand and check
    // `close`'s result.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// Removes a folder and everything in it when it goes out of scope.
struct FolderRemover {
    fs::path path;
    // Errors are caught in `ec` and ignored, so the destructor never throws and a partly removed
    // folder is left as is.
    ~FolderRemover() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Owns spawn file actions for the life of one spawn. Copying is deleted so destroy runs once.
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

// A descriptor number above the standard streams, so that the child's dup2 onto 0 to 2 cannot
// clobber it.
Fd above_standard_streams(Fd fd) {
    // F_DUPFD_CLOEXEC returns the lowest free number ≥ 3, marked close-on-exec; the low descriptor
    // closes when `fd` goes out of scope. If the dup fails the result holds -1, which the caller
    // checks.
    if (fd.get() > 2) {
        return fd;
    }
    return Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

// The self-extracting installer is a shell script that passes its arguments through `echo`
// and `sed` unquoted: these characters would change the folder it installs into.
bool installer_can_take(const std::string& prefix) {
    // `previous` catches repeated spaces. "/opt/my app" passes, while "/opt/my  app" and a
    // trailing space fail.
    char previous = '\0';
    for (char c : prefix) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\\' || c == '*' || c == '?' || c == '[' ||
            (c == ' ' && previous == ' ')) {
            return false;
        }
        previous = c;
    }
    return prefix.empty() || prefix.back() != ' ';
}

Result<Done> write_all(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    // Loops over short writes and retries writes interrupted by a signal.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Err{os_error(errno)};
        }
        done += static_cast<std::size_t>(n);
    }
    return Done{};
}

// The last non-empty line of the installer's output, for the error text.
std::string last_line(std::string_view output) {
    // Trailing newlines, carriage returns and spaces are dropped first, so "a\nb\n\n" gives "b"
    // and empty output gives "".
    while (!output.empty() &&
           (output.back() == '\n' || output.back() == '\r' || output.back() == ' ')) {
        output.remove_suffix(1);
    }
    const std::size_t nl = output.find_last_of('\n');
    return std::string(nl == std::string_view::npos ? output : output.substr(nl + 1));
}

}  // namespace

Result<fs::path> current_executable() {
    std::error_code ec;
    // Linux appends " (deleted)" to this link when the running file has been unlinked or replaced.
    // Stripping it gives the path where a new copy would be.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return Err{"the program's own path is unknown: " + os_error(ec.value())};
    }
    constexpr std::string_view kDeleted = " (deleted)";
    std::string text = exe.string();
    // The length test keeps a path made only of the suffix from becoming empty.
    if (text.size() > kDeleted.size() &&
        std::string_view(text).substr(text.size() - kDeleted.size()) == kDeleted) {
        text.resize(text.size() - kDeleted.size());
    }
    return fs::path(text);
}

Result<fs::path> install_prefix_for(const fs::path& executable, const fs::path& marker) {
    // Normalising first folds "..", so /opt/app/bin/../bin/app is judged as /opt/app/bin/app,
    // giving the prefix /opt/app.
    const fs::path exe = executable.lexically_normal();
    if (!exe.is_absolute() || exe.parent_path().filename() != "bin") {
        return Err{"the program at " + exe.string() +
                   " is not an installed copy (it does not run from a bin folder)"};
    }
    const fs::path prefix = exe.parent_path().parent_path();
    if (prefix == "/usr") {
        return Err{"the program at " + exe.string() +
                   " belongs to the system's package manager; update it with the package manager"};
    }
    std::error_code ec;
    // `marker` is relative to the prefix. An empty marker skips this check.
    if (!marker.empty() && !fs::is_regular_file(prefix / marker, ec)) {
        return Err{"the program at " + exe.string() + " is not an installed copy (" +
                   (prefix / marker).string() + " is missing)"};
    }
    return prefix;
}

std::vector<std::string> passive_installer_arguments(const fs::path& prefix) {
    // These arguments run the installer without asking: they name the prefix, skip the license
    // prompt and unpack into the prefix itself rather than a subfolder.
    return {"--prefix=" + prefix.string(), "--skip-license", "--exclude-subdir"};
}

Result<Done> run_installer(std::span<const std::uint8_t> installer, const fs::path& prefix) {
    if (!prefix.is_absolute()) {
        return Err{"the install folder " + prefix.string() + " is not an absolute path"};
    }
    if (!installer_can_take(prefix.string())) {
        return Err{"the install folder " + prefix.string() +
                   " has characters the installer cannot take (control characters, "
                   "backslashes, wildcards or repeated spaces)"};
    }
    std::error_code ec;
    if (!fs::is_directory(prefix, ec)) {
        return Err{"the install folder " + prefix.string() + " does not exist"};
    }

    // A private folder inside the prefix: writable when installing is possible at all, and not
    // on a file system mounted without execution rights as a temporary folder may be.
    std::string folder_template = (prefix / ".update-XXXXXX").string();
    // `mkdtemp` rewrites the XXXXXX in place and creates the folder readable only by its owner.
    // The string keeps the final name.
    if (::mkdtemp(folder_template.data()) == nullptr) {
        return Err{"could not write the installer into " + prefix.string() + ": " +
                   os_error(errno)};
    }
    // Declared before the descriptors and the child's wait, so on every return path the folder
    // goes only after they are done.
    const FolderRemover remover{fs::path(folder_template)};
    const fs::path program = remover.path / "installer";
    {
        // O_EXCL refuses a file already there. Mode 0700 lets the owner execute it, and O_CLOEXEC
        // keeps other spawned children from inheriting the write descriptor.
        Fd file(::open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
        if (file.get() < 0) {
            return Err{"could not write the installer: " + os_error(errno)};
        }
        if (auto written = write_all(file.get(), installer); !written) {
            return Err{"could not write the installer: " + written.error()};
        }
        // Syncing and closing by hand report write-back errors here rather than as a broken
        // installer later.
        if (::fsync(file.get()) != 0) {
            return Err{"could not write the installer: " + os_error(errno)};
        }
        const int fd = file.release();
        if (::close(fd) != 0) {
            return Err{"could not write the installer: " + os_error(errno)};
        }
    }

    int pipe_fds[2];
    // One pipe collects both standard output and standard error, in the order the installer writes
    // them.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return Err{"could not start the installer: " + os_error(errno)};
    }
    Fd out_read = above_standard_streams(Fd(pipe_fds[0]));
    Fd out_write = above_standard_streams(Fd(pipe_fds[1]));
    if (out_read.get() < 0 || out_write.get() < 0) {
        return Err{"could not start the installer: " + os_error(errno)};
    }

    FileActions actions;
    SpawnAttributes attributes;
    // Standard input is /dev/null so the installer cannot wait for an answer. dup2 onto 1 and 2
    // clears close-on-exec on those copies. Closing from 3 afterwards drops the pipe ends and
    // every other inherited descriptor in the child, so this order is needed.
    int rc = posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        rc = posix_spawn_file_actions_adddup2(&actions.value, out_write.get(), 1);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_adddup2(&actions.value, out_write.get(), 2);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
    }
    if (rc == 0) {
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t defaults;
        sigemptyset(&defaults);
        // The child gets an empty signal mask and default handling for these signals, whatever the
        // parent blocks or ignores.
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD}) {
            sigaddset(&defaults, sig);
        }
        posix_spawnattr_setsigmask(&attributes.value, &empty);
        posix_spawnattr_setsigdefault(&attributes.value, &defaults);
        rc = posix_spawnattr_setflags(&attributes.value,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    // The posix_spawn functions return the error number instead of setting errno, hence
    // `os_error(rc)`.
    if (rc != 0) {
        return Err{"could not start the installer: " + os_error(rc)};
    }

    std::vector<std::string> args = passive_installer_arguments(prefix);
    // The installer sees its own path as argv[0]. `argv` points into `args`, which must outlive
    // the spawn.
    args.insert(args.begin(), program.string());
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    // Another thread's fork may briefly hold a copy of the file's write descriptor; exec then
    // reports "text file busy" until that child has run exec itself.
    for (int attempt = 0;; ++attempt) {
        rc = ::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, argv.data(),
                           environ);
        // At most 51 attempts with 50 pauses of 20 ms, about one second of waiting in all.
        if (rc != ETXTBSY || attempt == 50) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (rc != 0) {
        return Err{"could not start the installer: " + os_error(rc)};
    }
    // The parent's copy of the write end must close, or the read loop below would never see end of
    // file.
    out_write.reset();

    std::string output;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(out_read.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
        // For example, at 8200 bytes the first 4104 are erased, leaving the last 4096.
        if (output.size() > 2 * kOutputTail) {
            output.erase(0, output.size() - kOutputTail);
        }
    }
    int status = 0;
    // Retried when interrupted. Waiting also reaps the child, so no zombie is left.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return Err{"the installer's end could not be awaited: " + os_error(errno)};
        }
    }
    // A killed installer reports its signal number. A nonzero exit adds the last output line, as
    // in "the installer failed (exit 1): <line>".
    if (WIFSIGNALED(status)) {
        return Err{"the installer failed (signal " + std::to_string(WTERMSIG(status)) + ")"};
    }
    if (WEXITSTATUS(status) != 0) {
        const std::string line = last_line(output);
        return Err{"the installer failed (exit " + std::to_string(WEXITSTATUS(status)) + ")" +
                   (line.empty() ? std::string() : ": " + line)};
    }
    return Done{};
}

}  // namespace vessa::updater
