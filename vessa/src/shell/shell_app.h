#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window_facts.h"
#include "vessa/app.h"
#include "vessa/thread.h"

namespace vessa::shell {

class PageLink;

// The part of an application that every backend shares: the services' start and stop, the
// windows by label, page events (listeners, held events), the shell operations of the page
// ("event:*", "app:*", "window:*", …) with their argument checks, and the order in which the
// application winds down. Public methods do the checks and the bookkeeping; a backend (Qt,
// Win32, a test's) supplies the platform through the protected `*_impl` hooks.
//
// Threads: the hooks run on the event-loop thread unless their comment says otherwise. The
// backend builds, runs and destroys the application on that thread.
class ShellApp : public App, public AppHandle {
  public:
    // `args` are the process arguments, the program name first.
    ShellApp(Builder builder, Context context, std::vector<std::string> args);
    // The backend's destructor calls `shut_down` first; this one only releases the instance lock
    // that `shut_down` kept.
    ~ShellApp() override;
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    // App: starts the services in order, creates the windows, calls the setup hook and runs the
    // event loop; then winds down (see `shut_down`).
    Result<int> run() final;
    AppHandle& handle() final { return *this; }

    // AppHandle (known_folder is the backend's).
    const Context& context() const final { return context_; }
    const std::vector<std::string>& args() const final { return args_; }
    StateRegistry& state() final { return *state_; }
    std::shared_ptr<Window> window(std::string_view label) final;
    std::vector<std::shared_ptr<Window>> windows() final;
    void emit_event(const std::string& event, const nlohmann::json& payload) final;
    void emit_event_or_hold(const std::string& event, const nlohmann::json& payload) final;
    bool run_on_main_thread(std::function<void()> task) final;
    bool is_main_thread() const final;
    void exit(int code) final;
    std::shared_ptr<Service> service(std::string_view name) final;
    Result<std::shared_ptr<TrayIcon>> create_tray(TrayIconOptions options) final;
    std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) final;
    Result<Done> spawn_owned(const std::string& name,
                             std::function<void(std::stop_token)> task) final;

    // What the backend reports, on the event-loop thread.

    // A command call of the document shown by `page`: checked against the permission set, then
    // answered by the shell, a service or the app's command handler.
    void page_call(PageLink& page, const Invoke& call, const Responder& reply);
    // The user or a page asked to close `window`; true when a window-event hook prevented it.
    bool window_close_requested(Window& window);
    void window_focus_changed(Window& window, bool focused);
    // `window` is going away (the backend has stopped delivering to its page). When it was the
    // last window the application ends with status 0.
    void window_destroyed(Window& window);
    void window_page_loaded(Window& window, const std::string& url, bool ok);

  protected:
    // For the backend.

    // Adds a window created by `create_windows_impl` (or later), in creation order.
    void add_window(std::shared_ptr<Window> handle);
    const Builder& builder() const { return builder_; }
    // True once the application winds down: windows and pages are going.
    bool shutting_down() const { return shutting_down_; }
    // Winds down: refuses new tasks, stops the services (the single-instance service only stops
    // listening: its lock is kept until this object goes), joins the owned threads, drops the
    // queued tasks, removes the tray icons and destroys the windows. Idempotent; the backend's
    // destructor calls it before it tears its platform objects down.
    void shut_down();

    // Hooks of the backend.

    // Queues `task` for the event-loop thread, in order; false once the queue is closed. Any
    // thread.
    virtual bool post_impl(std::function<void()> task) = 0;
    // True on the event-loop thread. Any thread.
    virtual bool on_main_thread_impl() const = 0;
    // Refuses every later post.
    virtual void close_queue_impl() = 0;
    // Drops the tasks still queued (after the services and threads have stopped).
    virtual void discard_queued_impl() {}
    // Runs the event loop until `quit_loop_impl`; returns its code.
    virtual int run_loop_impl() = 0;
    virtual void quit_loop_impl(int code) = 0;

    // Creates the windows the context lists (hidden unless configured visible) and adds each with
    // `add_window`.
    virtual void create_windows_impl() = 0;
    // Hides and destroys every window at once, without window events.
    virtual void destroy_windows_impl() = 0;
    // The pages of the windows that are not being destroyed, in creation order.
    virtual std::vector<PageLink*> pages_impl() = 0;

    // Makes and shows a tray icon; the options are checked already.
    virtual Result<std::shared_ptr<TrayIcon>> create_tray_impl(TrayIconOptions options) = 0;
    // The tray icon with `id` that has not been removed, or null. Any thread.
    virtual std::shared_ptr<TrayIcon> find_tray_impl(std::string_view id) = 0;
    virtual void remove_trays_impl() = 0;

    // The state of `window` for the window queries; nothing when its platform window is gone.
    virtual std::optional<WindowFacts> window_facts_impl(Window& window) = 0;
    virtual std::vector<MonitorFacts> monitors_impl() = 0;
    virtual std::optional<MonitorFacts> primary_monitor_impl() = 0;
    // The screen holding `point` (logical units), if any.
    virtual std::optional<MonitorFacts> monitor_at_impl(Point point) = 0;
    // The pointer's position in logical units.
    virtual Point cursor_position_impl() = 0;
    // True when the pages are shown in the dark scheme as the desktop prefers.
    virtual bool prefers_dark_impl() const = 0;
    // The shell's name and the version of what it runs on, e.g. "vessa 6.4.2".
    virtual std::string shell_version_impl() const = 0;

  private:
    void shell_operation(PageLink& page, const Invoke& call, const Responder& reply);
    void event_operation(PageLink& page, const Invoke& call, const Responder& reply);
    // False when `call` names no window operation.
    bool window_operation(const Invoke& call, const Responder& reply);
    // True when some page listened for it.
    bool deliver(const std::string& event, const std::string& payload_json,
                 const std::string& target);
    void give_held_events(PageLink& page, const std::string& event);
    void finish_exit(int code);
    void window_event(Window& window, WindowEvent& event);
    void wind_down();
    void stop_services();
    void destroy_windows();

    Builder builder_;
    Context context_;
    std::shared_ptr<StateRegistry> state_;
    std::vector<std::string> args_;

    mutable std::mutex windows_mutex_;
    std::vector<std::shared_ptr<Window>> handles_;  // guarded by windows_mutex_
    // Event-loop thread only.
    std::vector<std::shared_ptr<Service>> started_;
    bool running_ = false;
    bool shutting_down_ = false;
    std::optional<int> pending_exit_;
    // Events of emit_event_or_hold that no page has listened for yet, by name, as JSON text.
    std::map<std::string, std::vector<std::string>> held_events_;
    // Stopped last, when the application object goes: the instance lock outlives the work that
    // the program still finishes after its event loop has ended.
    std::shared_ptr<Service> instance_lock_;
    ThreadGroup threads_;
};

}  // namespace vessa::shell
