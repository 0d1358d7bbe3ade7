#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vessa/tray.h"

namespace vessa {
class AppHandle;
}

namespace vessa::win32 {

class MainQueue;
class Win32TrayIcon;

// The hidden top-level window that receives the notifications of every tray icon and their
// menus' commands, and the taskbar's "TaskbarCreated" broadcast (Explorer restarted: the icons
// are added again). A message-only window would not get that broadcast. Event-loop thread.
class TrayHost {
  public:
    TrayHost();
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    HWND hwnd() const { return hwnd_; }
    void add(const std::shared_ptr<Win32TrayIcon>& icon);
    void remove(Win32TrayIcon& icon);
    // Called when the desktop's light/dark setting changes.
    std::function<void()> on_theme_changed;

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    std::shared_ptr<Win32TrayIcon> find(UINT uid);

    HWND hwnd_ = nullptr;
    UINT taskbar_created_ = 0;
    std::vector<std::weak_ptr<Win32TrayIcon>> icons_;
};

// One notification-area icon. Actions from other threads are queued for the event-loop thread.
class Win32TrayIcon final : public TrayIcon, public std::enable_shared_from_this<Win32TrayIcon> {
  public:
    // The message the icon sends to the host window (NOTIFYICON_VERSION_4).
    static constexpr UINT kCallbackMessage = WM_APP + 2;

    Win32TrayIcon(AppHandle& app, TrayIconOptions options, HICON icon, HWND host,
                  std::shared_ptr<MainQueue> queue);
    ~Win32TrayIcon() override;

    const std::string& id() const override { return id_; }
    void set_menu(Menu menu) override;
    void set_tooltip(std::string tooltip) override;
    void set_visible(bool visible) override;
    Menu menu() const override;
    bool is_visible() const override;

    // Event-loop thread.
    // Adds the icon to the notification area; false when the shell refused.
    bool add();
    void remove();
    bool removed() const { return removed_; }
    bool added() const { return added_; }
    UINT uid() const { return uid_; }
    // The native popup menu as last built (for tests and the menu itself).
    HMENU native_menu() const { return native_menu_; }
    // The command id of the menu entry `id`, or 0.
    UINT command_of(const std::string& id) const;
    void notified(UINT event, int x, int y);
    void command(UINT command);

  private:
    void on_main(std::function<void()> action);
    void rebuild_menu();
    void show_menu(int x, int y);
    NOTIFYICONDATAW data() const;

    AppHandle& app_;
    std::string id_;
    TrayIconOptions options_;
    HICON icon_;
    HWND host_;
    std::shared_ptr<MainQueue> queue_;
    UINT uid_;
    mutable std::mutex mutex_;
    Menu menu_;  // guarded by mutex_
    std::wstring tooltip_;
    std::atomic<bool> visible_{true};
    bool added_ = false;
    bool removed_ = false;
    HMENU native_menu_ = nullptr;
    std::vector<std::string> command_ids_;  // index + 1 is the command's number within the icon
};

}  // namespace vessa::win32
