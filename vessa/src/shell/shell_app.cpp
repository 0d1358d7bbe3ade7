/*
 * Runs the application's life: it starts the builder's services in order, has the backend create
 * windows, runs the setup hook and the event loop, then tears everything down in a fixed order.
 * While running it answers page calls after the permission check. Names with a colon go to the
 * built-in window, event and app operations or to the service named by the group, and other names
 * go to the app's command handler. Events go to the PageLinks whose documents listen for them, and
 * events nobody hears can be held until a first listener appears. The window handle list is only
 * touched under windows_mutex_.
 */
#include "shell/shell_app.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "router.h"
#include "shell/page_link.h"
#include "vessa/single_instance.h"

namespace vessa::shell {
namespace {

// Held events beyond this many of one name are dropped: nobody is listening for them.
constexpr std::size_t kMaxHeldEvents = 64;

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Converts logical units to physical pixels, truncating toward zero: 801 × 1.25 = 1001.25 gives
// 1001.
nlohmann::json size_json(Size size, double scale) {
    return {{"width", static_cast<int>(size.width * scale)},
            {"height", static_cast<int>(size.height * scale)}};
}

nlohmann::json point_json(Point point, double scale) {
    return {{"x", static_cast<int>(point.x * scale)}, {"y", static_cast<int>(point.y * scale)}};
}

// A missing monitor becomes JSON null; a present one reports position and size scaled by its own
// factor, not the calling window's.
nlohmann::json monitor_json(const std::optional<MonitorFacts>& monitor) {
    if (!monitor) {
        return nullptr;
    }
    return {{"name", monitor->name},
            {"scaleFactor", monitor->scale},
            {"position", point_json(monitor->position, monitor->scale)},
            {"size", size_json(monitor->size, monitor->scale)}};
}

// A key that is missing or not a string gives the fallback, so {"label": 3} behaves like an absent
// label.
std::string string_arg(const nlohmann::json& args, const char* key, std::string fallback) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) {
        return it->get<std::string>();
    }
    return fallback;
}

// Any JSON number is read as double and truncated toward zero, so 3.9 gives 3 and -2.5 gives -2; a
// missing or non-numeric key gives 0.
int int_arg(const nlohmann::json& args, const char* key) {
    auto it = args.find(key);
    if (it != args.end() && it->is_number()) {
        return static_cast<int>(it->get<double>());
    }
    return 0;
}

}  // namespace

ShellApp::ShellApp(Builder builder, Context context, std::vector<std::string> args)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      state_(builder_.state()),
      args_(std::move(args)) {}

// The single-instance service, which wind_down only stopped listening, is fully stopped here when
// the ShellApp itself goes away.
ShellApp::~ShellApp() {
    if (instance_lock_) {
        instance_lock_->stop(*this);
        instance_lock_.reset();
    }
}

Result<int> ShellApp::run() {
    for (const auto& service : builder_.services()) {
        auto started = service->start(*this);
        // A failed start stops only the services already started, newest first, and reports the
        // error prefixed with the service's name.
        if (!started) {
            stop_services();
            return Err{std::string(service->name()) + ": " + started.error()};
        }
        // Recorded before exit_now is checked, so a service that asks to exit early is stopped
        // along with those started before it.
        started_.push_back(service);
        if (started.value().exit_now) {
            stop_services();
            return started.value().exit_code;
        }
    }

    create_windows_impl();

    // A failing setup hook tears down what run built so far, raising shutting_down_ first so that
    // window destruction does not run hooks or post an exit.
    if (const auto& setup = builder_.setup_hook()) {
        auto done = setup(*this);
        if (!done) {
            shutting_down_ = true;
            remove_trays_impl();
            destroy_windows();
            stop_services();
            return Err{done.error()};
        }
    }

    int code = 0;
    // exit() during setup only records a code because the loop is not yet running; that code is
    // returned without entering the loop.
    if (pending_exit_) {
        code = *pending_exit_;
    } else {
        running_ = true;
        code = run_loop_impl();
        running_ = false;
    }
    // Same teardown as shut_down, except that tasks still queued are not discarded.
    shutting_down_ = true;
    close_queue_impl();
    wind_down();
    remove_trays_impl();
    destroy_windows();
    return code;
}

void ShellApp::shut_down() {
    shutting_down_ = true;
    close_queue_impl();
    wind_down();
    discard_queued_impl();
    remove_trays_impl();
    destroy_windows();
}

void ShellApp::wind_down() {
    // Services first, so that an owned thread blocked in one of them (an update check) returns
    // at once; the single-instance service only stops listening.
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) {
        // Kept in instance_lock_ rather than stopped, so the destructor stops it later; every
        // other service is stopped newest first.
        if (auto instance = std::dynamic_pointer_cast<SingleInstance>(*it)) {
            instance->stop_listening();
            instance_lock_ = instance;
        } else {
            (*it)->stop(*this);
        }
    }
    started_.clear();
    threads_.stop_and_join();
}

// Used when startup fails or ends early: stops every started service newest first, the
// single-instance one included.
void ShellApp::stop_services() {
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) {
        (*it)->stop(*this);
    }
    started_.clear();
}

void ShellApp::destroy_windows() {
    // Raised before the backend destroys windows, so window_destroyed returns at once: no
    // destroyed hooks run and no exit is posted for the last window.
    shutting_down_ = true;
    destroy_windows_impl();
    std::lock_guard lock(windows_mutex_);
    handles_.clear();
}

void ShellApp::add_window(std::shared_ptr<Window> handle) {
    std::lock_guard lock(windows_mutex_);
    handles_.push_back(std::move(handle));
}

Result<Done> ShellApp::spawn_owned(const std::string& name,
                                   std::function<void(std::stop_token)> task) {
    return threads_.spawn(name, std::move(task));
}

Result<std::shared_ptr<TrayIcon>> ShellApp::create_tray(TrayIconOptions options) {
    if (!on_main_thread_impl()) {
        return Err{"tray icons are created on the event-loop thread"};
    }
    if (shutting_down_) {
        return Err{"the application is shutting down"};
    }
    if (tray_by_id(options.id)) {
        return Err{"a tray icon with id " + options.id + " exists already"};
    }
    // RGBA takes four bytes per pixel, so a 16 × 16 icon needs exactly 1024 bytes; negative sizes
    // clamp to 0 and are rejected as empty.
    const auto pixels = static_cast<std::size_t>(std::max(options.icon_width, 0)) *
                        static_cast<std::size_t>(std::max(options.icon_height, 0)) * 4;
    if (pixels == 0 || options.icon_rgba.size() != pixels) {
        return Err{"the tray icon " + options.id + " has no valid image"};
    }
    return create_tray_impl(std::move(options));
}

std::shared_ptr<TrayIcon> ShellApp::tray_by_id(std::string_view id) {
    return find_tray_impl(id);
}

std::shared_ptr<Window> ShellApp::window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    for (const auto& handle : handles_) {
        // Handles can outlive their windows; the first handle with this label whose window still
        // exists is returned.
        if (handle->label() == label && handle->exists()) {
            return handle;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<Window>> ShellApp::windows() {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::shared_ptr<Window>> all;
    for (const auto& handle : handles_) {
        if (handle->exists()) {
            all.push_back(handle);
        }
    }
    return all;
}

std::shared_ptr<Service> ShellApp::service(std::string_view name) {
    // Searches every service the builder holds, whether or not it was started or is still running.
    for (const auto& service : builder_.services()) {
        if (service->name() == name) {
            return service;
        }
    }
    return nullptr;
}

bool ShellApp::run_on_main_thread(std::function<void()> task) {
    return post_impl(std::move(task));
}

bool ShellApp::is_main_thread() const {
    return on_main_thread_impl();
}

void ShellApp::exit(int code) {
    if (on_main_thread_impl()) {
        finish_exit(code);
    } else {
        // Posted so that running_ and pending_exit_ are read and written on the event-loop thread.
        post_impl([this, code] { finish_exit(code); });
    }
}

void ShellApp::finish_exit(int code) {
    // While the loop runs, the code goes to the backend's quit; before it runs, the first
    // requested code is kept and later ones are ignored.
    if (running_) {
        quit_loop_impl(code);
    } else if (!pending_exit_) {
        pending_exit_ = code;
    }
}

// --- Events ---

bool ShellApp::deliver(const std::string& event, const std::string& payload_json,
                       const std::string& target) {
    bool heard = false;
    for (PageLink* page : pages_impl()) {
        if (target.empty() || page->label() == target) {
            // page->deliver is evaluated first so that every matching page gets the event even
            // after another has heard it; an empty target means all pages.
            heard = page->deliver(event, payload_json) || heard;
        }
    }
    return heard;
}

void ShellApp::emit_event(const std::string& event, const nlohmann::json& payload) {
    // Serialised on the calling thread; only the text crosses to the event-loop thread.
    std::string text = json_text(payload);
    if (on_main_thread_impl()) {
        deliver(event, text, {});
    } else {
        post_impl([this, event, text = std::move(text)] { deliver(event, text, {}); });
    }
}

void ShellApp::emit_event_or_hold(const std::string& event, const nlohmann::json& payload) {
    auto task = [this, event, text = json_text(payload)] {
        // Held only when no page at all had a listener. At most kMaxHeldEvents are held per name,
        // so with 64 already held a 65th unheard event is dropped.
        if (!deliver(event, text, {})) {
            auto& held = held_events_[event];
            if (held.size() < kMaxHeldEvents) {
                held.push_back(text);
            }
        }
    };
    if (on_main_thread_impl()) {
        task();
    } else {
        post_impl(std::move(task));
    }
}

void ShellApp::give_held_events(PageLink& page, const std::string& event) {
    // The held list moves into the posted task and its entry is erased at once, so only the first
    // listener for a name gets it; a later listen finds nothing.
    auto held = held_events_.find(event);
    if (held == held_events_.end()) {
        return;
    }
    // After the reply that makes the listener active: queued behind it. The page may be gone by
    // then; its serial tells.
    post_impl(
        [this, serial = page.serial(), name = held->first, payloads = std::move(held->second)] {
            // If no live page has this serial any more, the held payloads are dropped.
            for (PageLink* target : pages_impl()) {
                if (target->serial() == serial) {
                    for (const auto& payload : payloads) {
                        target->deliver(name, payload);
                    }
                    return;
                }
            }
        });
    held_events_.erase(held);
}

// --- Window events ---

void ShellApp::window_event(Window& window, WindowEvent& event) {
    for (const auto& hook : builder_.window_event_hooks()) {
        hook(*this, window, event);
    }
}

bool ShellApp::window_close_requested(Window& window) {
    auto event = WindowEvent::close_requested();
    window_event(window, event);
    // True when a hook prevented the close.
    return event.close_prevented();
}

void ShellApp::window_focus_changed(Window& window, bool focused) {
    auto event = WindowEvent::focused(focused);
    window_event(window, event);
}

void ShellApp::window_destroyed(Window& window) {
    // Windows destroyed during shutdown raise no hooks and do not trigger the last-window exit.
    if (shutting_down_) {
        return;
    }
    auto event = WindowEvent::destroyed();
    window_event(window, event);
    bool none_left = false;
    {
        std::lock_guard lock(windows_mutex_);
        handles_.erase(std::remove_if(handles_.begin(), handles_.end(),
                                      [&](const auto& handle) { return handle.get() == &window; }),
                       handles_.end());
        none_left = handles_.empty();
    }
    // The shell's default: the application ends when its last window is gone.
    if (none_left) {
        // Posted rather than called, so the exit runs after the current backend callback has
        // returned.
        post_impl([this] { finish_exit(0); });
    }
}

void ShellApp::window_page_loaded(Window& window, const std::string& url, bool ok) {
    if (shutting_down_) {
        return;
    }
    PageLoadEvent event{url, ok};
    for (const auto& hook : builder_.page_load_hooks()) {
        hook(*this, window, event);
    }
}

// --- Page calls ---

void ShellApp::page_call(PageLink& page, const Invoke& call, const Responder& reply) {
    // A call the permission set rejects never reaches a shell operation or the app's handler.
    auto kind = classify_call(context_.permissions, call);
    if (!kind) {
        reply.reject(kind.error());
        return;
    }
    if (kind.value() == CallKind::ShellOperation) {
        shell_operation(page, call, reply);
    } else {
        dispatch_app_command(builder_.command_handler(), *this, call, reply);
    }
}

void ShellApp::shell_operation(PageLink& page, const Invoke& call, const Responder& reply) {
    const std::string& op = call.command;
    // Checks run in this order: the window and event groups, the fixed app and webview operations,
    // then the service named like the group. A service named "window" or "event" is therefore
    // never asked.
    const std::string_view group = operation_group(op);

    if (group == "window") {
        if (!window_operation(call, reply)) {
            reply.reject(not_found_rejection(op));
        }
        return;
    }
    if (group == "event") {
        event_operation(page, call, reply);
        return;
    }
    if (op == "app:name") {
        reply.resolve(context_.product_name);
        return;
    }
    if (op == "app:version") {
        reply.resolve(context_.version);
        return;
    }
    if (op == "app:identifier") {
        reply.resolve(context_.identifier);
        return;
    }
    if (op == "app:shell-version") {
        reply.resolve(shell_version_impl());
        return;
    }
    if (op == "app:supports-multiple-windows") {
        reply.resolve(true);
        return;
    }
    // Lists the labels of the pages the backend reports, whereas window:get-all lists windows that
    // still exist.
    if (op == "webview:get-all") {
        nlohmann::json labels = nlohmann::json::array();
        for (PageLink* each : pages_impl()) {
            labels.push_back(each->label());
        }
        reply.resolve(labels);
        return;
    }
    // A service that returns false leaves the call to the not-found rejection below.
    if (auto owner = service(group); owner && owner->invoke(*this, call, reply)) {
        return;
    }
    reply.reject(not_found_rejection(op));
}

void ShellApp::event_operation(PageLink& page, const Invoke& call, const Responder& reply) {
    const std::string& op = call.command;
    const nlohmann::json& args = call.args;
    if (op == "event:listen") {
        auto event = args.find("event");
        auto id = args.find("handler");
        if (event == args.end() || !event->is_string() || id == args.end() || !id->is_number()) {
            reply.reject("event:listen needs an event name and a handler id");
            return;
        }
        // The id is stored as a double, so 1 and 1.0 name the same listener.
        page.add_listener(id->get<double>(), event->get<std::string>());
        // The page's listen() marks its listener active only when this resolves, and its onEvent
        // skips inactive listeners.
        reply.resolve(*id);
        // Held news goes to the first listener.
        give_held_events(page, event->get<std::string>());
        return;
    }
    if (op == "event:unlisten") {
        auto id = args.find("eventId");
        if (id == args.end() || !id->is_number()) {
            reply.reject("event:unlisten needs an eventId");
            return;
        }
        // Removal goes by id alone; an unknown id is not an error.
        page.remove_listener(id->get<double>());
        reply.resolve(nullptr);
        return;
    }
    if (op == "event:emit" || op == "event:emit-to") {
        auto event = args.find("event");
        if (event == args.end() || !event->is_string()) {
            reply.reject(op + " needs an event name");
            return;
        }
        // emit-to needs a non-empty string target, while emit always sends to every page even if a
        // target is given.
        const std::string target = op == "event:emit-to" ? string_arg(args, "target", "") : "";
        if (op == "event:emit-to" && target.empty()) {
            reply.reject("event:emit-to needs a target label");
            return;
        }
        // A missing payload becomes null; the call resolves whether or not any page heard the
        // event.
        const nlohmann::json payload = args.value("payload", nlohmann::json());
        deliver(event->get<std::string>(), json_text(payload), target);
        reply.resolve(nullptr);
        return;
    }
    reply.reject(not_found_rejection(op));
}

bool ShellApp::window_operation(const Invoke& call, const Responder& reply) {
    const std::string& op = call.command;
    // The part after the first colon: "window:is-maximized" gives "is-maximized".
    const std::string name = op.substr(op.find(':') + 1);
    if (name == "get-all") {
        nlohmann::json labels = nlohmann::json::array();
        for (const auto& handle : windows()) {
            labels.push_back(handle->label());
        }
        reply.resolve(labels);
        return true;
    }
    // Without a string label, the call applies to the caller's own window.
    const std::string label = string_arg(call.args, "label", call.window_label);
    auto handle = window(label);
    const auto facts = handle ? window_facts_impl(*handle) : std::nullopt;
    // Answered here with true returned, so even an unknown operation on a missing window gets
    // "window not found" rather than the not-found message.
    if (!facts) {
        reply.reject("window not found: " + label);
        return true;
    }
    const double scale = facts->scale;

    // Actions: carried out through the window's handle, answered with null.
    using Action = void (Window::*)();
    // Member-function pointers let each action share the lookup and the null answer.
    static const std::pair<std::string_view, Action> kActions[] = {
        {"close", &Window::close},
        {"minimize", &Window::minimize},
        {"maximize", &Window::maximize},
        {"unmaximize", &Window::unmaximize},
        {"toggle-maximize", &Window::toggle_maximize},
        {"destroy", &Window::destroy},
    };
    for (const auto& [action_name, action] : kActions) {
        if (name == action_name) {
            ((*handle).*action)();
            reply.resolve(nullptr);
            return true;
        }
    }

    nlohmann::json answer;
    if (name == "is-maximized") {
        answer = facts->maximized;
    } else if (name == "is-minimized") {
        answer = facts->minimized;
    } else if (name == "is-fullscreen") {
        answer = facts->fullscreen;
    } else if (name == "is-focused") {
        answer = facts->focused;
    } else if (name == "is-visible") {
        answer = facts->visible;
    } else if (name == "is-decorated") {
        answer = handle->is_decorated();
    } else if (name == "is-always-on-top") {
        answer = handle->is_always_on_top();
    } else if (name == "is-resizable") {
        answer = facts->resizable;
    } else if (name == "is-maximizable" || name == "is-minimizable" || name == "is-closable") {
        answer = true;
    } else if (name == "is-enabled") {
        answer = facts->enabled;
    } else if (name == "title") {
        answer = facts->title;
    } else if (name == "scale-factor") {
        answer = scale;
    } else if (name == "inner-size") {
        answer = size_json(facts->inner_size, scale);
    } else if (name == "outer-size") {
        answer = size_json(facts->outer_size, scale);
    } else if (name == "inner-position") {
        answer = point_json(facts->inner_position, scale);
    } else if (name == "outer-position") {
        answer = point_json(facts->outer_position, scale);
    } else if (name == "current-monitor") {
        answer = monitor_json(facts->has_monitor ? std::optional(facts->monitor) : std::nullopt);
    } else if (name == "primary-monitor") {
        answer = monitor_json(primary_monitor_impl());
    } else if (name == "available-monitors") {
        answer = nlohmann::json::array();
        for (const auto& monitor : monitors_impl()) {
            answer.push_back(monitor_json(monitor));
        }
    } else if (name == "monitor-from-point") {
        // The x and y arguments are passed as given, without the window's scale, unlike the
        // positions this method returns.
        answer =
            monitor_json(monitor_at_impl(Point{int_arg(call.args, "x"), int_arg(call.args, "y")}));
    } else if (name == "cursor-position") {
        answer = point_json(cursor_position_impl(), scale);
    } else if (name == "theme") {
        answer = prefers_dark_impl() ? "dark" : "light";
    } else {
        // Only unknown names return false; the caller then rejects with the not-found message.
        return false;
    }
    reply.resolve(std::move(answer));
    return true;
}

}  // namespace vessa::shell
