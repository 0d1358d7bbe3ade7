// The file watch on Linux: inotify on the file's folder, read by a thread that a pipe stops.
#include "state/file_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "state/file_io.h"
#include "vessa/os_error.h"
#include "vessa/process.h"

namespace vessa::tray_base::detail {

namespace fs = std::filesystem;

namespace {

// A save by temporary file and rename shows as IN_MOVED_TO on the file's own name; creations,
// deletions and closed writes are caught too.
constexpr std::uint32_t kEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;

class InotifyWatch final : public FileWatch {
  public:
    InotifyWatch(vessa::UniqueFd inotify, vessa::Pipe stop, std::set<std::string> names,
                 std::function<void()> changed)
        : inotify_(std::move(inotify)),
          stop_(std::move(stop)),
          names_(std::move(names)),
          changed_(std::move(changed)) {
        // Started in the body, after every member the loop reads has been moved in.
        thread_ = std::thread([this] { loop(); });
    }

    ~InotifyWatch() override {
        // One byte on the stop pipe makes poll in loop return, and join waits for the thread, so
        // changed_ does not run once the destructor has returned; the write is retried on EINTR.
        const char byte = 0;
        while (::write(stop_.write.get(), &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }

    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

  private:
    void loop() {
        alignas(inotify_event) char buf[8192];
        for (;;) {
            pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.read.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Any other poll failure ends the loop, and with it every later call to changed_.
                return;
            }
            // Checked before events are read, so a stop ends the loop even when changes are
            // pending.
            if (fds[1].revents != 0) {
                return;
            }
            bool relevant = false;
            for (;;) {
                const ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
                if (n <= 0) {
                    break;  // drained (the descriptor does not block)
                }
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
                    // An overflow means events were lost, so it counts; otherwise only a watched
                    // name counts, e.g. the temporary ".settings.json.tmp-42-0" is ignored while
                    // "settings.json" is not.
                    if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                        (event->len > 0 && names_.count(event->name) > 0)) {
                        relevant = true;
                    }
                    // Each record is the fixed header plus len bytes of name, padding included.
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (relevant) {
                // At most one call per wake-up, however many matching events were drained.
                changed_();
            }
        }
    }

    vessa::UniqueFd inotify_;
    vessa::Pipe stop_;
    std::set<std::string> names_;  // file names that matter in the watched folders
    std::function<void()> changed_;
    std::thread thread_;
};

}  // namespace

vessa::Result<std::unique_ptr<FileWatch>> FileWatch::start(const fs::path& path,
                                                           std::function<void()> changed) {
    // Non-blocking, so the inner read loop stops when the queue is empty instead of waiting.
    vessa::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) {
        return vessa::Err{vessa::system_error_text(errno)};
    }
    std::set<std::string> names;
    auto add = [&](const fs::path& file) -> bool {
        const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        if (::inotify_add_watch(inotify.get(), folder.c_str(), kEvents | IN_ONLYDIR) < 0) {
            return false;
        }
        // Names are kept without their folder, so a match in either watched folder counts.
        names.insert(file.filename().string());
        return true;
    };
    if (!add(path)) {
        return vessa::Err{vessa::system_error_text(errno)};
    }
    // A settings file kept elsewhere through a symbolic link changes in its target's folder.
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        // If the target cannot be resolved or its folder cannot be watched, only the link's own
        // folder is watched.
        if (const fs::path target = fs::canonical(path, ec); !ec) {
            (void)add(target);
        }
    }
    auto stop = vessa::make_pipe();
    if (!stop) {
        return vessa::Err{stop.error()};
    }
    return std::unique_ptr<FileWatch>(new InotifyWatch(std::move(inotify), std::move(stop).value(),
                                                       std::move(names), std::move(changed)));
}

}  // namespace vessa::tray_base::detail
