/*
 * Declares QtApp, which joins the portable shell's hooks with the WindowHost callbacks that
 * ShellWindow makes. Its fields hold the Qt application, the main-thread queue, the web profile,
 * the color scheme state, the trays and the windows.
 */
#pragma once

#include <QImage>
#include <QPointer>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qt/window_host.h"
#include "shell/shell_app.h"

class QApplication;
class QWebEngineProfile;

namespace vessa::qt {

class AssetSchemeHandler;
class MainThreadQueue;
class PageBridge;
class QtTrayIcon;
class ShellWindow;

// The application on Qt Widgets and Qt WebEngine: the platform hooks of the portable shell.
class QtApp final : public shell::ShellApp, public WindowHost {
  public:
    // The application object must not exist yet; the scheme must be registered.
    QtApp(Builder builder, Context context, int& argc, char** argv);
    ~QtApp() override;

    // AppHandle
    std::optional<std::filesystem::path> known_folder(KnownFolder folder) const override;
    bool notification_area_available() const override;
    bool translucency_available() const override;

    // WindowHost
    bool close_requested(ShellWindow& window) override;
    void focus_changed(ShellWindow& window, bool focused) override;
    void destroyed(ShellWindow& window) override;
    void page_loaded(ShellWindow& window, const QString& url, bool ok) override;
    void page_call(ShellWindow& window, PageBridge& bridge, Invoke call,
                   const Responder& reply) override;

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
    // Reports no desktop preference as light.
    bool prefers_dark_impl() const override { return prefers_dark_.value_or(false); }
    std::string shell_version_impl() const override;

  private:
    void color_scheme_changed(std::optional<bool> dark);

    // Created in the constructor and reset last in the destructor, after the profile is deleted.
    std::unique_ptr<QApplication> qapp_;
    std::shared_ptr<MainThreadQueue> queue_;
    // Owned through a raw pointer and deleted in the destructor; the scheme handler is its child
    // and goes with it.
    QWebEngineProfile* profile_ = nullptr;
    AssetSchemeHandler* scheme_handler_ = nullptr;
    QImage icon_;
    // Empty when the desktop states no preference; pages_dark_ then stays light.
    std::optional<bool> prefers_dark_;
    bool pages_dark_ = false;  // the scheme the pages are shown in

    // Guards trays_ only; tray removal runs after this lock is released.
    mutable std::mutex trays_mutex_;
    std::vector<std::shared_ptr<QtTrayIcon>> trays_;  // guarded by trays_mutex_
    // Event-loop thread only.
    std::vector<QPointer<ShellWindow>> widgets_;
};

}  // namespace vessa::qt
