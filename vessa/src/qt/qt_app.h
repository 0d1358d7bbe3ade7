#pragma once

#include <QImage>
#include <QPointer>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qt/window_host.h"
#include "vessa/app.h"
#include "vessa/thread.h"

class QApplication;
class QWebEngineProfile;

namespace vessa::qt {

class AssetSchemeHandler;
class MainThreadQueue;
class PageBridge;
class QtTrayIcon;
class QtWindow;
class ShellWindow;

// The application on Qt Widgets and Qt WebEngine.
class QtApp final : public App, public AppHandle, public WindowHost {
  public:
    // The application object must not exist yet; the scheme must be registered.
    QtApp(Builder builder, Context context, int& argc, char** argv);
    ~QtApp() override;

    // App
    Result<int> run() override;
    AppHandle& handle() override { return *this; }

    // AppHandle
    const Context& context() const override { return context_; }
    const std::vector<std::string>& args() const override { return args_; }
    StateRegistry& state() override { return *state_; }
    std::shared_ptr<Window> window(std::string_view label) override;
    std::vector<std::shared_ptr<Window>> windows() override;
    void emit_event(const std::string& event, const nlohmann::json& payload) override;
    void emit_event_or_hold(const std::string& event, const nlohmann::json& payload) override;
    bool run_on_main_thread(std::function<void()> task) override;
    bool is_main_thread() const override;
    void exit(int code) override;
    std::shared_ptr<Service> service(std::string_view name) override;
    std::optional<std::filesystem::path> known_folder(KnownFolder folder) const override;
    Result<std::shared_ptr<TrayIcon>> create_tray(TrayIconOptions options) override;
    std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
    Result<Done> spawn_owned(const std::string& name,
                             std::function<void(std::stop_token)> task) override;

    // WindowHost
    bool close_requested(ShellWindow& window) override;
    void focus_changed(ShellWindow& window, bool focused) override;
    void destroyed(ShellWindow& window) override;
    void page_loaded(ShellWindow& window, const QString& url, bool ok) override;
    void page_call(ShellWindow& window, PageBridge& bridge, Invoke call,
                   const Responder& reply) override;

  private:
    void window_event(ShellWindow& window, WindowEvent& event);
    void shell_operation(PageBridge& bridge, const Invoke& call, const Responder& reply);
    bool window_operation(const Invoke& call, const Responder& reply);
    // True when some page listened for it.
    bool deliver(const std::string& event, const QString& payload, const std::string& target);
    void finish_exit(int code);
    void color_scheme_changed(std::optional<bool> dark);
    void wind_down();
    void stop_services();
    void destroy_windows();
    void remove_trays();

    Builder builder_;
    Context context_;
    std::shared_ptr<StateRegistry> state_;
    std::vector<std::string> args_;
    std::unique_ptr<QApplication> qapp_;
    std::shared_ptr<MainThreadQueue> queue_;
    QWebEngineProfile* profile_ = nullptr;
    AssetSchemeHandler* scheme_handler_ = nullptr;
    QImage icon_;
    std::optional<bool> prefers_dark_;
    bool pages_dark_ = false;  // the scheme the pages are shown in

    mutable std::mutex windows_mutex_;
    std::vector<std::shared_ptr<QtWindow>> handles_;
    std::vector<std::shared_ptr<QtTrayIcon>> trays_;  // guarded by windows_mutex_
    // Event-loop thread only.
    std::vector<QPointer<ShellWindow>> widgets_;
    std::vector<std::shared_ptr<Service>> started_;
    bool running_ = false;
    bool shutting_down_ = false;
    std::optional<int> pending_exit_;
    // Events of emit_event_or_hold that no page has listened for yet, by name. Event-loop thread.
    std::map<std::string, std::vector<QString>> held_events_;
    // Stopped last, when the application object goes: the instance lock outlives the work that
    // the program still finishes after its event loop has ended.
    std::shared_ptr<Service> instance_lock_;
    ThreadGroup threads_;
};

}  // namespace vessa::qt
