#include "state/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "vessa/file_descriptor.h"
#include "vessa/os_error.h"

namespace vessa::tray_base::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotRegular = "not a regular file";

vessa::Result<vessa::Done> os_failure(int code) {
    return vessa::Err{vessa::system_error_text(code)};
}

// Whether the user may write the existing file. Root passes every access() check, so for root
// the mode bits decide: a file without any write bit was made read-only on purpose.
int writable_error(const fs::path& path, const struct stat& st) {
    if (::geteuid() == 0) {
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? EACCES : 0;
    }
    return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

void sync_folder(const fs::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // makes the rename durable; a failure leaves the file intact
        ::close(fd);
    }
}

}  // namespace

bool has_metadata(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

vessa::Result<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return vessa::Err{vessa::system_error_text(errno)};
    }
    if (!S_ISREG(st.st_mode)) {
        return vessa::Err{std::string(kNotRegular)};
    }
    // Non-blocking, so that a FIFO put in the file's place since the check cannot stall the open;
    // the descriptor is checked again below.
    vessa::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return vessa::Err{vessa::system_error_text(errno)};
    }
    if (::fstat(fd.get(), &st) != 0) {
        return vessa::Err{vessa::system_error_text(errno)};
    }
    if (!S_ISREG(st.st_mode)) {
        return vessa::Err{std::string(kNotRegular)};
    }
    std::string text;
    char buf[16384];
    while (text.size() <= max_bytes) {
        const long long n = vessa::read_some(fd.get(), buf, sizeof buf);
        if (n < 0) {
            return vessa::Err{vessa::system_error_text(errno)};
        }
        if (n == 0) {
            return text;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    return vessa::Err{"larger than " + size_text(max_bytes)};
}

vessa::Result<fs::path> set_aside_file(const fs::path& path, std::string_view suffix) {
    const std::string base = path.string() + std::string(suffix);
    for (int n = 1; n < 1000; ++n) {
        const fs::path target = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return target;
        }
        int err = errno;
        if (err == EINVAL || err == ENOSYS) {
            // A file system without the no-replace rename: a hard link fails on a taken name just
            // the same (and links a symbolic link itself, not its target).
            if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), 0) == 0) {
                if (::unlink(path.c_str()) == 0) {
                    return target;
                }
                err = errno;
                ::unlink(target.c_str());
                return vessa::Err{vessa::system_error_text(err)};
            }
            err = errno;
        }
        if (err != EEXIST) {
            return vessa::Err{vessa::system_error_text(err)};
        }
    }
    return vessa::Err{vessa::system_error_text(EEXIST)};
}

std::string utc_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text, n);
}

vessa::Result<vessa::Done> replace_file(const fs::path& path, std::string_view content) {
    // Write through a symbolic link to its target rather than replacing the link.
    fs::path target = path;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        if (fs::path resolved = fs::canonical(path, ec); !ec) {
            target = resolved;
        }
    }

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        return vessa::Err{std::string(kNotRegular)};
    }
    if (exists) {
        if (const int err = writable_error(target, old); err != 0) {
            return os_failure(err);
        }
    }

    static std::atomic<unsigned> counter{0};
    const fs::path folder = target.parent_path();
    const std::string prefix = temp_prefix(target) + std::to_string(::getpid()) + "-";
    fs::path temp;
    int raw_fd = -1;
    do {
        temp = folder / (prefix + std::to_string(counter.fetch_add(1)));
        raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (raw_fd < 0 && errno == EEXIST);
    if (raw_fd < 0) {
        return os_failure(errno);
    }
    vessa::UniqueFd fd(raw_fd);

    auto fail = [&](int err) {
        ::unlink(temp.c_str());
        return os_failure(err);
    };
    if (exists) {
        // Keep the user's mode (a private file stays private) and, where we may, the owner.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd.get(), old.st_uid, old.st_gid);
        }
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0) {
            return fail(errno);
        }
    }
    if (!vessa::write_all(fd.get(), content) || ::fsync(fd.get()) != 0) {
        return fail(errno);
    }
    if (fd.close() != 0) {
        return fail(errno);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(errno);
    }
    sync_folder(folder);
    return vessa::Done{};
}

void remove_stale_temp_files(const fs::path& path) {
    const std::string prefix = temp_prefix(path);
    std::error_code ec;
    fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // The writer's process id follows the prefix; a writer that still runs keeps its file.
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        pid_t pid = 0;
        auto [end, parse_ec] = std::from_chars(first, last, pid);
        if (parse_ec != std::errc() || end == last || *end != '-' || pid <= 0) {
            continue;
        }
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            std::error_code remove_ec;
            fs::remove(it->path(), remove_ec);
        }
    }
}

}  // namespace vessa::tray_base::detail
