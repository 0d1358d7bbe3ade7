// The install step: finding the running program's install prefix and running a verified
// self-extracting installer into it without questions.
#include "updater/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>

#include "vessa/process.h"

namespace vessa::updater {
namespace {

namespace fs = std::filesystem;

// The output buffer is trimmed to its last 4096 bytes whenever it grows past 8192.
constexpr std::size_t kOutputTail = 4096;

// Removes a folder and everything in it when it goes out of scope.
struct FolderRemover {
    fs::path path;
    ~FolderRemover() {
        std::error_code ec;
        // The error_code overload keeps a removal failure from throwing out of the destructor.
        fs::remove_all(path, ec);
    }
};

// The self-extracting installer is a shell script that passes its arguments through `echo`
// and `sed` unquoted: these characters would change the folder it installs into.
bool installer_can_take(const std::string& prefix) {
    // Tracks the previous character so that two spaces in a row are refused.
    char previous = '\0';
    for (char c : prefix) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\\' || c == '*' || c == '?' || c == '[' ||
            (c == ' ' && previous == ' ')) {
            return false;
        }
        previous = c;
    }
    // A trailing space is refused as well; an empty prefix passes this check.
    return prefix.empty() || prefix.back() != ' ';
}

// The last non-empty line of the installer's output, for the error text.
std::string last_line(std::string_view output) {
    // Trailing newlines, carriage returns and spaces are trimmed first, e.g. "x\nfailed\n\n" gives
    // "failed".
    while (!output.empty() &&
           (output.back() == '\n' || output.back() == '\r' || output.back() == ' ')) {
        output.remove_suffix(1);
    }
    const std::size_t nl = output.find_last_of('\n');
    return std::string(nl == std::string_view::npos ? output : output.substr(nl + 1));
}

}  // namespace

Result<fs::path> current_executable() {
    const auto exe = executable_path();
    if (!exe) {
        return Err{"the program's own path is unknown: " + os_error_text(errno)};
    }
    // A trailing " (deleted)" is cut so the path names the file at that place again, e.g.
    // "/opt/app/bin/app (deleted)" gives "/opt/app/bin/app".
    constexpr std::string_view kDeleted = " (deleted)";
    std::string text = exe->string();
    if (text.size() > kDeleted.size() &&
        std::string_view(text).substr(text.size() - kDeleted.size()) == kDeleted) {
        text.resize(text.size() - kDeleted.size());
    }
    return fs::path(text);
}

Result<fs::path> install_prefix_for(const fs::path& executable, const fs::path& marker) {
    // Normalizing first lets "/opt/app/bin/../bin/app" count as being in bin. The prefix is then
    // the folder above bin, here "/opt/app".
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
    // An empty marker skips the check. Otherwise the marker path is taken relative to the prefix.
    if (!marker.empty() && !fs::is_regular_file(prefix / marker, ec)) {
        return Err{"the program at " + exe.string() + " is not an installed copy (" +
                   (prefix / marker).string() + " is missing)"};
    }
    return prefix;
}

std::vector<std::string> passive_installer_arguments(const fs::path& prefix) {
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
    // The folder is created inside the prefix with mode 0700. From here on, the remover deletes it
    // and the installer on every return.
    if (::mkdtemp(folder_template.data()) == nullptr) {
        return Err{"could not write the installer into " + prefix.string() + ": " +
                   os_error_text(errno)};
    }
    const FolderRemover remover{fs::path(folder_template)};
    const fs::path program = remover.path / "installer";
    {
        // O_EXCL and mode 0700 create a fresh file that its owner can run. O_CLOEXEC keeps this
        // descriptor out of other children.
        UniqueFd file(::open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
        if (file.get() < 0) {
            return Err{"could not write the installer: " + os_error_text(errno)};
        }
        const std::string_view bytes(reinterpret_cast<const char*>(installer.data()),
                                     installer.size());
        if (auto written = write_all(file.get(), bytes); !written) {
            return Err{"could not write the installer: " + written.error()};
        }
        if (::fsync(file.get()) != 0) {
            return Err{"could not write the installer: " + os_error_text(errno)};
        }
        // The file is closed explicitly before spawning so a close error is reported. An open
        // write descriptor would also make exec fail with "text file busy".
        if (file.close() != 0) {
            return Err{"could not write the installer: " + os_error_text(errno)};
        }
    }

    auto pipe = make_pipe();
    if (!pipe) {
        return Err{"could not start the installer: " + pipe.error()};
    }
    UniqueFd out_read = std::move(pipe.value().read);
    UniqueFd out_write = std::move(pipe.value().write);

    SpawnOptions options;
    options.program = program;
    options.argv = passive_installer_arguments(prefix);
    // The program's own path is put first as argv[0].
    options.argv.insert(options.argv.begin(), program.string());
    options.stdout_fd = out_write.get();
    options.stderr_fd = out_write.get();
    Result<pid_t> spawned = Err{std::string()};
    // Another thread's fork may briefly hold a copy of the file's write descriptor; exec then
    // reports "text file busy" until that child has run exec itself.
    const std::string busy = os_error_text(ETXTBSY);
    for (int attempt = 0;; ++attempt) {
        spawned = spawn_process(options);
        // Only the busy error, compared by its text, is retried: up to 51 attempts 20 ms apart,
        // about one second.
        if (spawned || spawned.error() != busy || attempt == 50) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!spawned) {
        return Err{"could not start the installer: " + spawned.error()};
    }
    const pid_t pid = spawned.value();
    // The parent's write end is closed so that read sees end of file once the installer and its
    // children close theirs.
    out_write.reset();

    std::string output;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(out_read.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means end of file; any error other than EINTR also stops reading.
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
        if (output.size() > 2 * kOutputTail) {
            output.erase(0, output.size() - kOutputTail);
        }
    }
    auto status = wait_process(pid);
    if (!status) {
        return Err{"the installer's end could not be awaited: " + status.error()};
    }
    if (status.value().signaled) {
        return Err{"the installer failed (signal " + std::to_string(status.value().value) + ")"};
    }
    if (status.value().value != 0) {
        // A non-zero exit adds the output's last line when there is one, e.g. "the installer
        // failed (exit 1): no space left".
        const std::string line = last_line(output);
        return Err{"the installer failed (exit " + std::to_string(status.value().value) + ")" +
                   (line.empty() ? std::string() : ": " + line)};
    }
    return Done{};
}

}  // namespace vessa::updater
