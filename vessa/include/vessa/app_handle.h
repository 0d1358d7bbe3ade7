#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/context.h"
#include "vessa/done.h"
#include "vessa/result.h"
#include "vessa/service.h"
#include "vessa/state.h"
#include "vessa/tray.h"
#include "vessa/window.h"

namespace vessa {

// Folders the platform knows for the current user.
enum class KnownFolder {
    Config,     // per-user configuration (the roaming application data)
    Documents,  // the user's documents
    Home,
};

// The running application as the app, its commands and the tray base see it. The Qt backend
// implements it; a recording fake stands in for it in unit tests. Unless a method says otherwise
// it may be called from any thread.
class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // The build-time context the application was built with.
    virtual const Context& context() const = 0;

    // The process arguments, the program name first.
    virtual const std::vector<std::string>& args() const = 0;

    // Managed state shared by commands and hooks.
    virtual StateRegistry& state() = 0;

    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return state().manage<T>(std::move(value));
    }
    template <class T>
    std::shared_ptr<T> try_state() {
        return state().try_state<T>();
    }

    // The window with `label`, or null when there is none (never created or destroyed).
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;

    // Every existing window, in creation order.
    virtual std::vector<std::shared_ptr<Window>> windows() = 0;

    // Sends `event` with `payload` to every window; listeners receive it in emission order.
    virtual void emit_event(const std::string& event, const nlohmann::json& payload) = 0;

    // Like emit_event, but when no page listens for `event` yet, the payload is kept and given to
    // the first page that starts listening for it (in emission order): for news that must not be
    // lost while the page is still loading. The default delivers it like emit_event.
    virtual void emit_event_or_hold(const std::string& event, const nlohmann::json& payload) {
        emit_event(event, payload);
    }

    // Queues `task` to run on the event-loop thread. Returns false (and drops the task) when the
    // event loop has ended or has not been created yet.
    virtual bool run_on_main_thread(std::function<void()> task) = 0;

    // True on the event-loop thread.
    virtual bool is_main_thread() const = 0;

    // Ends the event loop; `run` then returns `code`.
    virtual void exit(int code) = 0;

    // The registered service named `name`, or null.
    virtual std::shared_ptr<Service> service(std::string_view name) = 0;

    template <class S>
    std::shared_ptr<S> service_as(std::string_view name) {
        return std::dynamic_pointer_cast<S>(service(name));
    }

    // A per-user folder, or nothing when the platform has none.
    virtual std::optional<std::filesystem::path> known_folder(KnownFolder folder) const = 0;

    // Creates a tray icon and shows it; its handlers are called on the event-loop thread. Fails
    // when the id is taken, the icon has no pixels or the platform cannot make tray icons. A
    // desktop without a notification area is not a failure: the icon appears when one does.
    // Event-loop thread only.
    virtual Result<std::shared_ptr<TrayIcon>> create_tray(TrayIconOptions /*options*/) {
        return Err{"this shell has no tray icons"};
    }

    // The tray icon with `id`, or null when there is none (never created or removed).
    virtual std::shared_ptr<TrayIcon> tray_by_id(std::string_view /*id*/) { return nullptr; }

    // Whether the desktop shows tray icons now (a notification area runs). Where it does not, a
    // tray icon is not seen until one starts. Event-loop thread.
    virtual bool notification_area_available() const { return true; }

    // Whether a window can be made translucent now (on X11: a compositor runs). Event-loop
    // thread.
    virtual bool translucency_available() const { return true; }

    // Starts `task` on a new thread named `name` that the application owns: once the event loop
    // has ended, the application asks the thread to stop (`task`'s stop token), stops its
    // services (their blocking calls then fail at once) and joins the thread before it destroys
    // anything else, so `task` may use this handle until it returns. `task` must not throw.
    // Fails when the thread cannot be created or the application is winding down. The default,
    // for handles that own no threads, starts a detached thread that is never asked to stop.
    virtual Result<Done> spawn_owned(const std::string& name,
                                     std::function<void(std::stop_token)> task);
};

}  // namespace vessa
