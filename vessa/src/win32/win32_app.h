#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell_app.h"
#include "win32/web_view_kind.h"

struct ICoreWebView2Environment;

namespace vessa::win32 {

class MainQueue;
class ShellWindow;
class TrayHost;
class Win32TrayIcon;

// The application on Win32 and WebView2: the message loop, top-level windows with a WebView2
// each (or none, for tests of the native parts), tray icons through Shell_NotifyIconW.
class Win32App final : public shell::ShellApp {
  public:
    // `web_view_missing`: why no web view can be made (loader or runtime missing); the start then
    // fails once the services have started.
    Win32App(Builder builder, Context context, std::vector<std::string> args, WebViewKind kind,
             std::optional<std::string> web_view_missing);
    ~Win32App() override;

    std::optional<std::filesystem::path> known_folder(KnownFolder folder) const override;

    const std::shared_ptr<MainQueue>& queue() const { return queue_; }
    // The web view could not be made: reports `message` as a start failure and ends the event
    // loop with status 101.
    void fail_start(const std::string& message);
    bool prefers_dark() const { return dark_; }
    // The desktop's light/dark setting may have changed.
    void theme_changed();
    // Forgets a window whose native window is gone.
    void forget(ShellWindow& window);

  protected:
    bool post_impl(std::function<void()> task) override;
    bool on_main_thread_impl() const override;
    void close_queue_impl() override;
    void discard_queued_impl() override;
    int run_loop_impl() override;
    void quit_loop_impl(int code) override;
    void create_windows_impl() override;
    void destroy_windows_impl() override;
    std::vector<shell::PageLink*> pages_impl() override;
    Result<std::shared_ptr<TrayIcon>> create_tray_impl(TrayIconOptions options) override;
    std::shared_ptr<TrayIcon> find_tray_impl(std::string_view id) override;
    void remove_trays_impl() override;
    std::optional<shell::WindowFacts> window_facts_impl(Window& window) override;
    std::vector<shell::MonitorFacts> monitors_impl() override;
    std::optional<shell::MonitorFacts> primary_monitor_impl() override;
    std::optional<shell::MonitorFacts> monitor_at_impl(shell::Point point) override;
    shell::Point cursor_position_impl() override;
    bool prefers_dark_impl() const override { return dark_; }
    std::string shell_version_impl() const override;

  private:
    void create_web_views();

    WebViewKind kind_;
    std::optional<std::string> web_view_missing_;
    std::shared_ptr<MainQueue> queue_;
    HICON icon_ = nullptr;
    bool dark_ = false;
    bool com_ = false;
    std::unique_ptr<TrayHost> tray_host_;
    std::vector<std::unique_ptr<ShellWindow>> windows_;  // event-loop thread
    std::vector<std::shared_ptr<ShellWindow>> graveyard_;
    mutable std::mutex trays_mutex_;
    std::vector<std::shared_ptr<Win32TrayIcon>> trays_;  // guarded by trays_mutex_
    ICoreWebView2Environment* environment_ = nullptr;    // owned reference
    std::string runtime_version_;
    bool failed_ = false;
};

}  // namespace vessa::win32
