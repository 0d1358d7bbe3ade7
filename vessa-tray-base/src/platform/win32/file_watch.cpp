// The file watch on Windows: change notifications on the file's folder (names and last writes),
// waited for by a thread that an event stops. The notification does not name the file, so every
// change in the folder counts; the settings store reads the file again and sees whether it changed.
#include "state/file_watch.h"

#include <windows.h>

#include <thread>
#include <utility>
#include <vector>

#include "state/file_io.h"
#include "vessa/os_error.h"

namespace vessa::tray_base::detail {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

class FolderWatch final : public FileWatch {
  public:
    FolderWatch(std::vector<HANDLE> notifications, HANDLE stop, std::function<void()> changed)
        : notifications_(std::move(notifications)), stop_(stop), changed_(std::move(changed)) {
        thread_ = std::thread([this] { loop(); });
    }

    ~FolderWatch() override {
        ::SetEvent(stop_);
        thread_.join();
        for (HANDLE h : notifications_) {
            ::FindCloseChangeNotification(h);
        }
        ::CloseHandle(stop_);
    }

    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

  private:
    void loop() {
        std::vector<HANDLE> waits{stop_};
        waits.insert(waits.end(), notifications_.begin(), notifications_.end());
        for (;;) {
            const DWORD which = ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()),
                                                         waits.data(), FALSE, INFINITE);
            if (which == WAIT_OBJECT_0 || which < WAIT_OBJECT_0 ||
                which >= WAIT_OBJECT_0 + waits.size()) {
                return;
            }
            changed_();
            if (!::FindNextChangeNotification(waits[which - WAIT_OBJECT_0])) {
                return;
            }
        }
    }

    std::vector<HANDLE> notifications_;
    HANDLE stop_;
    std::function<void()> changed_;
    std::thread thread_;
};

}  // namespace

vessa::Result<std::unique_ptr<FileWatch>> FileWatch::start(const fs::path& path,
                                                           std::function<void()> changed) {
    std::vector<HANDLE> notifications;
    auto add = [&](const fs::path& file) -> DWORD {
        const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        const HANDLE h = ::FindFirstChangeNotificationW(folder.c_str(), FALSE, kChanges);
        if (h == INVALID_HANDLE_VALUE) {
            return ::GetLastError();
        }
        notifications.push_back(h);
        return 0;
    };
    auto close_all = [&] {
        for (HANDLE h : notifications) {
            ::FindCloseChangeNotification(h);
        }
    };
    if (const DWORD err = add(path); err != 0) {
        return vessa::Err{vessa::system_error_text(err)};
    }
    // A settings file kept elsewhere through a symbolic link changes in its target's folder.
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        if (const fs::path target = fs::canonical(path, ec); !ec) {
            (void)add(target);
        }
    }
    const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
        const DWORD err = ::GetLastError();
        close_all();
        return vessa::Err{vessa::system_error_text(err)};
    }
    return std::unique_ptr<FileWatch>(
        new FolderWatch(std::move(notifications), stop, std::move(changed)));
}

}  // namespace vessa::tray_base::detail
