#include "qt/qt_app.h"

#include <QApplication>
#include <QCursor>
#include <QLoggingCategory>
#include <QScreen>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "qt/color_scheme.h"
#include "qt/main_thread_queue.h"
#include "qt/page_bridge.h"
#include "qt/platform.h"
#include "qt/qt_tray.h"
#include "qt/scheme_handler.h"
#include "qt/shell_window.h"
#include "vessa/router.h"
#include "vessa/single_instance.h"

namespace vessa::qt {
namespace {

// Collects Qt's messages while the application object is created, so that a fatal one (no
// platform plugin, unreachable display) becomes one report instead of an abort.
struct StartMessages {
    QtMessageHandler previous = nullptr;
    std::function<void(const std::string&)> report;
    std::vector<std::pair<QtMsgType, QString>> held;
};
StartMessages* start_messages = nullptr;

void hold_start_message(QtMsgType type, const QMessageLogContext& where, const QString& text) {
    if (start_messages == nullptr) {
        return;
    }
    if (type != QtFatalMsg) {
        start_messages->held.emplace_back(type, text);
        return;
    }
    std::string message = text.section(QLatin1Char('\n'), 0, 0).toStdString();
    for (const auto& [held_type, held_text] : start_messages->held) {
        if (held_type == QtWarningMsg || held_type == QtCriticalMsg) {
            message = held_text.toStdString() + ": " + message;
            break;
        }
    }
    if (start_messages->report) {
        start_messages->report(message);
    } else if (start_messages->previous != nullptr) {
        start_messages->previous(type, where, text);
    }
    std::_Exit(101);
}

// Held events beyond this many of one name are dropped: nobody is listening for them.
constexpr std::size_t kMaxHeldEvents = 64;

nlohmann::json size_json(QSize size, qreal scale) {
    return {{"width", static_cast<int>(size.width() * scale)},
            {"height", static_cast<int>(size.height() * scale)}};
}

nlohmann::json point_json(QPoint point, qreal scale) {
    return {{"x", static_cast<int>(point.x() * scale)}, {"y", static_cast<int>(point.y() * scale)}};
}

nlohmann::json screen_json(const QScreen* screen) {
    if (screen == nullptr) {
        return nullptr;
    }
    const qreal scale = screen->devicePixelRatio();
    return {{"name", screen->name().toStdString()},
            {"scaleFactor", scale},
            {"position", point_json(screen->geometry().topLeft(), scale)},
            {"size", size_json(screen->geometry().size(), scale)}};
}

std::string string_arg(const nlohmann::json& args, const char* key, std::string fallback) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) {
        return it->get<std::string>();
    }
    return fallback;
}

int int_arg(const nlohmann::json& args, const char* key) {
    auto it = args.find(key);
    if (it != args.end() && it->is_number()) {
        return static_cast<int>(it->get<double>());
    }
    return 0;
}

}  // namespace

QtApp::QtApp(Builder builder, Context context, int& argc, char** argv)
    : builder_(std::move(builder)), context_(std::move(context)), state_(builder_.state()) {
    for (int i = 0; i < argc; ++i) {
        args_.emplace_back(argv[i]);
    }

    StartMessages messages;
    messages.report = builder_.fatal_start_error();
    start_messages = &messages;
    messages.previous = qInstallMessageHandler(hold_start_message);
    qapp_ = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(messages.previous);
    start_messages = nullptr;
    for (const auto& [type, text] : messages.held) {
        if (messages.previous != nullptr) {
            messages.previous(type, QMessageLogContext(), text);
        }
    }

    // Windows hide instead of closing; only an explicit exit ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromStdString(context_.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(context_.version));
    QApplication::setDesktopFileName(QString::fromStdString(context_.identifier));
    queue_ = std::make_shared<MainThreadQueue>(qapp_.get());

    // The web engine reports the light scheme unless told otherwise; it reads its flags when the
    // first profile is created, below.
    prefers_dark_ = desktop_prefers_dark();
    if (prefers_dark_) {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        flags +=
            QByteArray(" --blink-settings=preferredColorScheme=") + (*prefers_dark_ ? "0" : "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    }

    pages_dark_ = prefers_dark_.value_or(false);
    // Later changes apply to the running pages.
    auto* watcher = new ColorSchemeWatcher(
        [this](std::optional<bool> dark) { color_scheme_changed(dark); }, qapp_.get());
    watcher->start();

    profile_ = new QWebEngineProfile(QString::fromStdString(context_.identifier));
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    scheme_handler_ = new AssetSchemeHandler(context_, profile_);
    profile_->installUrlSchemeHandler(QByteArray::fromStdString(context_.scheme), scheme_handler_);

    if (!context_.icon_rgba.empty() && context_.icon_width > 0 && context_.icon_height > 0 &&
        context_.icon_rgba.size() ==
            static_cast<std::size_t>(context_.icon_width) * context_.icon_height * 4) {
        icon_ = QImage(context_.icon_rgba.data(), context_.icon_width, context_.icon_height,
                       context_.icon_width * 4, QImage::Format_RGBA8888)
                    .copy();
    }
}

QtApp::~QtApp() {
    queue_->close();
    wind_down();
    QCoreApplication::removePostedEvents(qapp_.get());
    remove_trays();
    destroy_windows();
    delete profile_;
    profile_ = nullptr;
    qapp_.reset();
    if (instance_lock_) {
        instance_lock_->stop(*this);
        instance_lock_.reset();
    }
}

void QtApp::color_scheme_changed(std::optional<bool> dark) {
    prefers_dark_ = dark;
    const bool now_dark = dark.value_or(false);  // no preference: the engine's light scheme
    if (now_dark == pages_dark_ || shutting_down_) {
        return;
    }
    pages_dark_ = now_dark;
    for (auto& widget : widgets_) {
        if (!widget.isNull() && !widget->is_destroying()) {
            widget->set_color_scheme(now_dark);
        }
    }
}

Result<int> QtApp::run() {
    for (const auto& service : builder_.services()) {
        auto started = service->start(*this);
        if (!started) {
            stop_services();
            return Err{std::string(service->name()) + ": " + started.error()};
        }
        started_.push_back(service);
        if (started.value().exit_now) {
            stop_services();
            return started.value().exit_code;
        }
    }

    for (const auto& config : context_.windows) {
        auto* widget = new ShellWindow(*this, context_, config, profile_, queue_, icon_);
        widgets_.emplace_back(widget);
        std::lock_guard lock(windows_mutex_);
        handles_.push_back(widget->handle());
    }

    if (const auto& setup = builder_.setup_hook()) {
        auto done = setup(*this);
        if (!done) {
            shutting_down_ = true;
            remove_trays();
            destroy_windows();
            stop_services();
            return Err{done.error()};
        }
    }

    int code = 0;
    if (pending_exit_) {
        code = *pending_exit_;
    } else {
        running_ = true;
        code = QApplication::exec();
        running_ = false;
    }
    shutting_down_ = true;
    queue_->close();
    wind_down();
    remove_trays();
    destroy_windows();
    return code;
}

void QtApp::wind_down() {
    // Services first, so that an owned thread blocked in one of them (an update check) returns
    // at once; the single-instance service only stops listening.
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) {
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

Result<Done> QtApp::spawn_owned(const std::string& name,
                                std::function<void(std::stop_token)> task) {
    return threads_.spawn(name, std::move(task));
}

void QtApp::stop_services() {
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) {
        (*it)->stop(*this);
    }
    started_.clear();
}

void QtApp::destroy_windows() {
    shutting_down_ = true;
    for (auto& widget : widgets_) {
        if (!widget.isNull()) {
            widget->hide();
            delete widget.data();
        }
    }
    widgets_.clear();
    std::lock_guard lock(windows_mutex_);
    handles_.clear();
}

void QtApp::remove_trays() {
    std::vector<std::shared_ptr<QtTrayIcon>> trays;
    {
        std::lock_guard lock(windows_mutex_);
        trays.swap(trays_);
    }
    for (const auto& tray : trays) {
        tray->remove();
    }
}

Result<std::shared_ptr<TrayIcon>> QtApp::create_tray(TrayIconOptions options) {
    if (!queue_->on_main_thread()) {
        return Err{"tray icons are created on the event-loop thread"};
    }
    if (shutting_down_) {
        return Err{"the application is shutting down"};
    }
    if (tray_by_id(options.id)) {
        return Err{"a tray icon with id " + options.id + " exists already"};
    }
    const auto pixels = static_cast<std::size_t>(std::max(options.icon_width, 0)) *
                        static_cast<std::size_t>(std::max(options.icon_height, 0)) * 4;
    if (pixels == 0 || options.icon_rgba.size() != pixels) {
        return Err{"the tray icon " + options.id + " has no valid image"};
    }
    const QImage image = QImage(options.icon_rgba.data(), options.icon_width, options.icon_height,
                                options.icon_width * 4, QImage::Format_RGBA8888)
                             .copy();
    auto tray = std::make_shared<QtTrayIcon>(*this, std::move(options), image, queue_);
    tray->create();
    std::lock_guard lock(windows_mutex_);
    trays_.push_back(tray);
    return std::shared_ptr<TrayIcon>(tray);
}

std::shared_ptr<TrayIcon> QtApp::tray_by_id(std::string_view id) {
    std::lock_guard lock(windows_mutex_);
    for (const auto& tray : trays_) {
        if (tray->id() == id && !tray->removed()) {
            return tray;
        }
    }
    return nullptr;
}

std::shared_ptr<Window> QtApp::window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    for (const auto& handle : handles_) {
        if (handle->label() == label && handle->exists()) {
            return handle;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<Window>> QtApp::windows() {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::shared_ptr<Window>> all;
    for (const auto& handle : handles_) {
        if (handle->exists()) {
            all.push_back(handle);
        }
    }
    return all;
}

bool QtApp::deliver(const std::string& event, const QString& payload, const std::string& target) {
    bool heard = false;
    for (auto& widget : widgets_) {
        if (!widget.isNull() && !widget->is_destroying() &&
            (target.empty() || widget->label() == target)) {
            heard = widget->bridge().deliver(event, payload) || heard;
        }
    }
    return heard;
}

void QtApp::emit_event_or_hold(const std::string& event, const nlohmann::json& payload) {
    const QString text = QString::fromStdString(
        payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    auto task = [this, event, text] {
        if (!deliver(event, text, {})) {
            auto& held = held_events_[event];
            if (held.size() < kMaxHeldEvents) {
                held.push_back(text);
            }
        }
    };
    if (queue_->on_main_thread()) {
        task();
    } else {
        queue_->post(std::move(task));
    }
}

void QtApp::emit_event(const std::string& event, const nlohmann::json& payload) {
    const QString text = QString::fromStdString(
        payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (queue_->on_main_thread()) {
        deliver(event, text, {});
    } else {
        queue_->post([this, event, text] { deliver(event, text, {}); });
    }
}

bool QtApp::run_on_main_thread(std::function<void()> task) {
    return queue_->post(std::move(task));
}

bool QtApp::is_main_thread() const {
    return queue_->on_main_thread();
}

void QtApp::exit(int code) {
    if (queue_->on_main_thread()) {
        finish_exit(code);
    } else {
        queue_->post([this, code] { finish_exit(code); });
    }
}

void QtApp::finish_exit(int code) {
    if (running_) {
        QApplication::exit(code);
    } else if (!pending_exit_) {
        pending_exit_ = code;
    }
}

std::shared_ptr<Service> QtApp::service(std::string_view name) {
    for (const auto& service : builder_.services()) {
        if (service->name() == name) {
            return service;
        }
    }
    return nullptr;
}

std::optional<std::filesystem::path> QtApp::known_folder(KnownFolder folder) const {
    QStandardPaths::StandardLocation location = QStandardPaths::HomeLocation;
    switch (folder) {
        case KnownFolder::Config:
            location = QStandardPaths::GenericConfigLocation;
            break;
        case KnownFolder::Documents:
            location = QStandardPaths::DocumentsLocation;
            break;
        case KnownFolder::Home:
            location = QStandardPaths::HomeLocation;
            break;
    }
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(path.toStdString());
}

void QtApp::window_event(ShellWindow& window, WindowEvent& event) {
    auto handle = window.handle();
    for (const auto& hook : builder_.window_event_hooks()) {
        hook(*this, *handle, event);
    }
}

bool QtApp::close_requested(ShellWindow& window) {
    auto event = WindowEvent::close_requested();
    window_event(window, event);
    return event.close_prevented();
}

void QtApp::focus_changed(ShellWindow& window, bool focused) {
    auto event = WindowEvent::focused(focused);
    window_event(window, event);
}

void QtApp::destroyed(ShellWindow& window) {
    if (shutting_down_) {
        return;
    }
    auto event = WindowEvent::destroyed();
    window_event(window, event);
    widgets_.erase(std::remove_if(widgets_.begin(), widgets_.end(),
                                  [&](const QPointer<ShellWindow>& w) {
                                      return w.isNull() || w.data() == &window;
                                  }),
                   widgets_.end());
    {
        std::lock_guard lock(windows_mutex_);
        auto gone = window.handle();
        handles_.erase(std::remove(handles_.begin(), handles_.end(), gone), handles_.end());
    }
    // The shell's default: the application ends when its last window is gone.
    if (widgets_.empty()) {
        queue_->post([this] { finish_exit(0); });
    }
}

void QtApp::page_loaded(ShellWindow& window, const QString& url, bool ok) {
    if (shutting_down_) {
        return;
    }
    PageLoadEvent event{url.toStdString(), ok};
    auto handle = window.handle();
    for (const auto& hook : builder_.page_load_hooks()) {
        hook(*this, *handle, event);
    }
}

void QtApp::page_call(ShellWindow& /*window*/, PageBridge& bridge, Invoke call,
                      const Responder& reply) {
    auto kind = classify_call(context_.permissions, call);
    if (!kind) {
        reply.reject(kind.error());
        return;
    }
    if (kind.value() == CallKind::ShellOperation) {
        shell_operation(bridge, call, reply);
    } else {
        dispatch_app_command(builder_.command_handler(), *this, call, reply);
    }
}

void QtApp::shell_operation(PageBridge& bridge, const Invoke& call, const Responder& reply) {
    const std::string& op = call.command;
    const nlohmann::json& args = call.args;
    const std::string_view group = operation_group(op);

    if (group == "window") {
        if (!window_operation(call, reply)) {
            reply.reject(not_found_rejection(op));
        }
        return;
    }
    if (op == "event:listen") {
        auto event = args.find("event");
        auto id = args.find("handler");
        if (event == args.end() || !event->is_string() || id == args.end() || !id->is_number()) {
            reply.reject("event:listen needs an event name and a handler id");
            return;
        }
        bridge.add_listener(id->get<double>(), event->get<std::string>());
        reply.resolve(*id);
        // Held news goes to the first listener, after the reply that makes it active.
        auto held = held_events_.find(event->get<std::string>());
        if (held != held_events_.end()) {
            queue_->post([target = QPointer<PageBridge>(&bridge), name = held->first,
                          payloads = std::move(held->second)] {
                for (const auto& payload : payloads) {
                    if (target) {
                        target->deliver(name, payload);
                    }
                }
            });
            held_events_.erase(held);
        }
        return;
    }
    if (op == "event:unlisten") {
        auto id = args.find("eventId");
        if (id == args.end() || !id->is_number()) {
            reply.reject("event:unlisten needs an eventId");
            return;
        }
        bridge.remove_listener(id->get<double>());
        reply.resolve(nullptr);
        return;
    }
    if (op == "event:emit" || op == "event:emit-to") {
        auto event = args.find("event");
        if (event == args.end() || !event->is_string()) {
            reply.reject(op + " needs an event name");
            return;
        }
        const std::string target = op == "event:emit-to" ? string_arg(args, "target", "") : "";
        if (op == "event:emit-to" && target.empty()) {
            reply.reject("event:emit-to needs a target label");
            return;
        }
        const nlohmann::json payload = args.value("payload", nlohmann::json());
        deliver(event->get<std::string>(),
                QString::fromStdString(
                    payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
                target);
        reply.resolve(nullptr);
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
        reply.resolve(std::string("vessa ") + qVersion());
        return;
    }
    if (op == "app:supports-multiple-windows") {
        reply.resolve(true);
        return;
    }
    if (op == "webview:get-all") {
        nlohmann::json labels = nlohmann::json::array();
        for (auto& widget : widgets_) {
            if (!widget.isNull()) {
                labels.push_back(widget->label());
            }
        }
        reply.resolve(labels);
        return;
    }
    if (auto owner = service(group); owner && owner->invoke(*this, call, reply)) {
        return;
    }
    reply.reject(not_found_rejection(op));
}

bool QtApp::window_operation(const Invoke& call, const Responder& reply) {
    const std::string& op = call.command;
    const std::string label = string_arg(call.args, "label", call.window_label);
    if (op == "window:get-all") {
        nlohmann::json labels = nlohmann::json::array();
        for (const auto& handle : windows()) {
            labels.push_back(handle->label());
        }
        reply.resolve(labels);
        return true;
    }
    auto handle = std::dynamic_pointer_cast<QtWindow>(window(label));
    ShellWindow* widget = handle ? handle->widget() : nullptr;
    if (widget == nullptr) {
        reply.reject("window not found: " + label);
        return true;
    }
    const qreal scale = widget->devicePixelRatioF();
    const std::string name = op.substr(op.find(':') + 1);

    if (name == "close") {
        handle->close();
    } else if (name == "minimize") {
        handle->minimize();
    } else if (name == "maximize") {
        handle->maximize();
    } else if (name == "unmaximize") {
        handle->unmaximize();
    } else if (name == "toggle-maximize") {
        handle->toggle_maximize();
    } else if (name == "destroy") {
        handle->destroy();
    } else if (name == "is-maximized") {
        reply.resolve(widget->isMaximized());
        return true;
    } else if (name == "is-minimized") {
        reply.resolve(widget->isMinimized());
        return true;
    } else if (name == "is-fullscreen") {
        reply.resolve(widget->isFullScreen());
        return true;
    } else if (name == "is-focused") {
        reply.resolve(widget->isActiveWindow());
        return true;
    } else if (name == "is-visible") {
        reply.resolve(widget->isVisible());
        return true;
    } else if (name == "is-decorated") {
        reply.resolve(handle->is_decorated());
        return true;
    } else if (name == "is-always-on-top") {
        reply.resolve(handle->is_always_on_top());
        return true;
    } else if (name == "is-resizable") {
        reply.resolve(widget->minimumSize() != widget->maximumSize());
        return true;
    } else if (name == "is-maximizable" || name == "is-minimizable" || name == "is-closable") {
        reply.resolve(true);
        return true;
    } else if (name == "is-enabled") {
        reply.resolve(widget->isEnabled());
        return true;
    } else if (name == "title") {
        reply.resolve(widget->windowTitle().toStdString());
        return true;
    } else if (name == "scale-factor") {
        reply.resolve(scale);
        return true;
    } else if (name == "inner-size") {
        reply.resolve(size_json(widget->size(), scale));
        return true;
    } else if (name == "outer-size") {
        reply.resolve(size_json(widget->frameGeometry().size(), scale));
        return true;
    } else if (name == "inner-position") {
        reply.resolve(point_json(widget->geometry().topLeft(), scale));
        return true;
    } else if (name == "outer-position") {
        reply.resolve(point_json(widget->frameGeometry().topLeft(), scale));
        return true;
    } else if (name == "current-monitor") {
        reply.resolve(screen_json(widget->screen()));
        return true;
    } else if (name == "primary-monitor") {
        reply.resolve(screen_json(QGuiApplication::primaryScreen()));
        return true;
    } else if (name == "available-monitors") {
        nlohmann::json screens = nlohmann::json::array();
        for (const QScreen* screen : QGuiApplication::screens()) {
            screens.push_back(screen_json(screen));
        }
        reply.resolve(screens);
        return true;
    } else if (name == "monitor-from-point") {
        const QPoint point(int_arg(call.args, "x"), int_arg(call.args, "y"));
        reply.resolve(screen_json(QGuiApplication::screenAt(point)));
        return true;
    } else if (name == "cursor-position") {
        reply.resolve(point_json(QCursor::pos(), scale));
        return true;
    } else if (name == "theme") {
        reply.resolve(prefers_dark_.value_or(false) ? "dark" : "light");
        return true;
    } else {
        return false;
    }
    reply.resolve(nullptr);
    return true;
}

}  // namespace vessa::qt

namespace vessa {

Result<std::unique_ptr<App>> App::build(Builder builder, Context context, int& argc, char** argv) {
    if (auto missing = qt::missing_display()) {
        return Err{*missing};
    }
    if (QCoreApplication::instance() != nullptr) {
        return Err{"an application object exists already"};
    }
    qt::AssetSchemeHandler::register_scheme(context);
    // The web engine's start-up report is not an error; the environment can still ask for it.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    if (qt::gpu_render_node_present()) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    } else {
        qt::use_software_rendering();
    }
    return std::unique_ptr<App>(new qt::QtApp(std::move(builder), std::move(context), argc, argv));
}

}  // namespace vessa
