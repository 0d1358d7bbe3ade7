/*
 * Implements the shell application's platform hooks on Qt Widgets and Qt WebEngine. App::build
 * checks for a display and for no existing application object, registers the asset scheme and
 * picks GPU or software rendering, then constructs QtApp. QtApp creates the QApplication while a
 * temporary message handler turns a fatal start-up message into one report. The constructor then
 * sets up the main-thread queue, the color scheme, the web profile with its scheme handler and the
 * window icon, in the order the web engine needs. The remaining methods forward event-loop,
 * window, monitor and tray requests to Qt and pass window events back to the shell.
 */
#include "qt/qt_app.h"

#include <QApplication>
#include <QCursor>
#include <QLoggingCategory>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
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

namespace vessa::qt {
namespace {

// Collects Qt's messages while the application object is created, so that a fatal one (no
// platform plugin, unreachable display) becomes one report instead of an abort.
struct StartMessages {
    // The handler installed before this one; it is restored afterwards and receives the held
    // messages.
    QtMessageHandler previous = nullptr;
    std::function<void(const std::string&)> report;
    // Non-fatal messages in arrival order, replayed once the application object exists.
    std::vector<std::pair<QtMsgType, QString>> held;
};
// Points at the constructor's local StartMessages only while QApplication is being created; null
// otherwise, so the handler then does nothing.
StartMessages* start_messages = nullptr;

void hold_start_message(QtMsgType type, const QMessageLogContext& where, const QString& text) {
    if (start_messages == nullptr) {
        return;
    }
    if (type != QtFatalMsg) {
        start_messages->held.emplace_back(type, text);
        return;
    }
    // Only the first line of the fatal text is kept, prefixed with the first held warning or
    // critical message: with "A" held and fatal text "B\nmore", the report reads "A: B".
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
    // Ends the process at once with code 101, without running destructors or exit handlers.
    std::_Exit(101);
}

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return args;
}

shell::Size logical_size(QSize size) {
    return {size.width(), size.height()};
}

shell::Point logical_point(QPoint point) {
    return {point.x(), point.y()};
}

// A null screen gives nothing; otherwise the screen's name, device pixel ratio and geometry in
// Qt's device-independent coordinates.
std::optional<shell::MonitorFacts> monitor_facts(const QScreen* screen) {
    if (screen == nullptr) {
        return std::nullopt;
    }
    return shell::MonitorFacts{screen->name().toStdString(), screen->devicePixelRatio(),
                               logical_point(screen->geometry().topLeft()),
                               logical_size(screen->geometry().size())};
}

}  // namespace

QtApp::QtApp(Builder builder, Context context, int& argc, char** argv)
    : ShellApp(std::move(builder), std::move(context), arguments(argc, argv)) {
    // messages lives only in this constructor; the global pointer to it is set and cleared around
    // the QApplication construction.
    StartMessages messages;
    messages.report = this->builder().fatal_start_error();
    start_messages = &messages;
    // Installed just before the QApplication is created and swapped back right after, so only
    // start-up messages are held.
    messages.previous = qInstallMessageHandler(hold_start_message);
    qapp_ = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(messages.previous);
    start_messages = nullptr;
    // Held messages go to the restored handler once start-up succeeded; with no previous handler
    // they are dropped.
    for (const auto& [type, text] : messages.held) {
        if (messages.previous != nullptr) {
            messages.previous(type, QMessageLogContext(), text);
        }
    }

    // Windows hide instead of closing; only an explicit exit ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromStdString(this->context().product_name));
    QApplication::setApplicationVersion(QString::fromStdString(this->context().version));
    QApplication::setDesktopFileName(QString::fromStdString(this->context().identifier));
    // The queue is given the application object, so it is made only after qapp_ exists.
    queue_ = std::make_shared<MainThreadQueue>(qapp_.get());

    // The web engine reports the light scheme unless told otherwise; it reads its flags when the
    // first profile is created, below.
    prefers_dark_ = desktop_prefers_dark();
    // The flag is appended to the flags already in the environment only when a preference is
    // known, its value picked by that preference; trimmed() drops the leading space when the
    // variable was empty.
    if (prefers_dark_) {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        flags +=
            QByteArray(" --blink-settings=preferredColorScheme=") + (*prefers_dark_ ? "0" : "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    }

    // Records the scheme the pages start in; no preference counts as light, the engine's default.
    pages_dark_ = prefers_dark_.value_or(false);
    // Later changes apply to the running pages.
    auto* watcher = new ColorSchemeWatcher(
        [this](std::optional<bool> dark) { color_scheme_changed(dark); }, qapp_.get());
    watcher->start();

    // Created after the environment variable is set, as required above; the profile is named after
    // the product identifier and keeps its HTTP cache in memory.
    profile_ = new QWebEngineProfile(QString::fromStdString(this->context().identifier));
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    // The handler is parented to the profile, so deleting the profile in the destructor also
    // removes it.
    scheme_handler_ = new AssetSchemeHandler(this->context(), profile_);
    profile_->installUrlSchemeHandler(QByteArray::fromStdString(this->context().scheme),
                                      scheme_handler_);

    // The icon is built only when the buffer holds exactly width × height × 4 bytes, e.g. 1024
    // bytes for 16 × 16; otherwise icon_ stays a null image.
    if (!this->context().icon_rgba.empty() && this->context().icon_width > 0 &&
        this->context().icon_height > 0 &&
        this->context().icon_rgba.size() == static_cast<std::size_t>(this->context().icon_width) *
                                                this->context().icon_height * 4) {
        // copy() gives the image its own pixels, since this QImage constructor only wraps the
        // context's buffer.
        icon_ = QImage(this->context().icon_rgba.data(), this->context().icon_width,
                       this->context().icon_height, this->context().icon_width * 4,
                       QImage::Format_RGBA8888)
                    .copy();
    }
}

QtApp::~QtApp() {
    // The shell shuts down first; the profile is deleted before the application object, which is
    // destroyed last.
    shut_down();
    delete profile_;
    profile_ = nullptr;
    qapp_.reset();
}

void QtApp::color_scheme_changed(std::optional<bool> dark) {
    prefers_dark_ = dark;
    const bool now_dark = dark.value_or(false);  // no preference: the engine's light scheme
    // Nothing changes when the derived scheme is the same, e.g. going from no preference to light,
    // or while shutting down.
    if (now_dark == pages_dark_ || shutting_down()) {
        return;
    }
    pages_dark_ = now_dark;
    for (auto& widget : widgets_) {
        // Widgets already deleted (null QPointer) or being destroyed are skipped.
        if (!widget.isNull() && !widget->is_destroying()) {
            widget->set_color_scheme(now_dark);
        }
    }
}

// --- The event loop ---

bool QtApp::post_impl(std::function<void()> task) {
    return queue_->post(std::move(task));
}

bool QtApp::on_main_thread_impl() const {
    return queue_->on_main_thread();
}

void QtApp::close_queue_impl() {
    queue_->close();
}

void QtApp::discard_queued_impl() {
    // Drops every pending posted event addressed to the application object.
    QCoreApplication::removePostedEvents(qapp_.get());
}

int QtApp::run_loop_impl() {
    return QApplication::exec();
}

void QtApp::quit_loop_impl(int code) {
    QApplication::exit(code);
}

std::string QtApp::shell_version_impl() const {
    return std::string("vessa ") + qVersion();
}

std::optional<std::filesystem::path> QtApp::known_folder(KnownFolder folder) const {
    // Starts at the home folder so the location has a value even for a folder outside the switch.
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
    // An empty path from Qt means the location is unknown, reported as nothing.
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(path.toStdString());
}

// --- Windows ---

void QtApp::create_windows_impl() {
    for (const auto& config : context().windows) {
        // Each configured window becomes a ShellWindow sharing the profile, queue and icon;
        // widgets_ holds QPointers, so a widget deleted elsewhere reads as null.
        auto* widget = new ShellWindow(*this, context(), config, profile_, queue_, icon_);
        widgets_.emplace_back(widget);
        add_window(widget->handle());
    }
}

void QtApp::destroy_windows_impl() {
    for (auto& widget : widgets_) {
        if (!widget.isNull()) {
            // Hidden before deletion; null entries are skipped and the whole list is cleared
            // afterwards.
            widget->hide();
            delete widget.data();
        }
    }
    widgets_.clear();
}

std::vector<shell::PageLink*> QtApp::pages_impl() {
    std::vector<shell::PageLink*> pages;
    for (auto& widget : widgets_) {
        if (!widget.isNull() && !widget->is_destroying()) {
            pages.push_back(&widget->bridge());
        }
    }
    return pages;
}

bool QtApp::close_requested(ShellWindow& window) {
    return window_close_requested(*window.handle());
}

void QtApp::focus_changed(ShellWindow& window, bool focused) {
    window_focus_changed(*window.handle(), focused);
}

void QtApp::destroyed(ShellWindow& window) {
    // While shutting down, widgets_ is left untouched here; destroy_windows_impl clears it itself.
    if (shutting_down()) {
        return;
    }
    window_destroyed(*window.handle());
    // Removes this window and any entries whose widget is already gone.
    widgets_.erase(std::remove_if(widgets_.begin(), widgets_.end(),
                                  [&](const QPointer<ShellWindow>& w) {
                                      return w.isNull() || w.data() == &window;
                                  }),
                   widgets_.end());
}

void QtApp::page_loaded(ShellWindow& window, const QString& url, bool ok) {
    window_page_loaded(*window.handle(), url.toStdString(), ok);
}

void QtApp::page_call(ShellWindow& /*window*/, PageBridge& bridge, Invoke call,
                      const Responder& reply) {
    ShellApp::page_call(bridge, call, reply);
}

std::optional<shell::WindowFacts> QtApp::window_facts_impl(Window& window) {
    // Only QtWindow handles carry a widget; any other Window, or a handle without a widget, gives
    // nothing.
    auto* handle = dynamic_cast<QtWindow*>(&window);
    ShellWindow* widget = handle != nullptr ? handle->widget() : nullptr;
    if (widget == nullptr) {
        return std::nullopt;
    }
    shell::WindowFacts facts;
    facts.maximized = widget->isMaximized();
    facts.minimized = widget->isMinimized();
    facts.fullscreen = widget->isFullScreen();
    facts.focused = widget->isActiveWindow();
    facts.visible = widget->isVisible();
    // A window counts as resizable unless its minimum and maximum sizes are equal.
    facts.resizable = widget->minimumSize() != widget->maximumSize();
    facts.enabled = widget->isEnabled();
    facts.title = widget->windowTitle().toStdString();
    facts.scale = widget->devicePixelRatioF();
    facts.inner_size = logical_size(widget->size());
    facts.outer_size = logical_size(widget->frameGeometry().size());
    facts.inner_position = logical_point(widget->geometry().topLeft());
    facts.outer_position = logical_point(widget->frameGeometry().topLeft());
    // has_monitor stays false when the widget has no screen.
    if (auto monitor = monitor_facts(widget->screen())) {
        facts.has_monitor = true;
        facts.monitor = std::move(*monitor);
    }
    return facts;
}

std::vector<shell::MonitorFacts> QtApp::monitors_impl() {
    std::vector<shell::MonitorFacts> monitors;
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (auto monitor = monitor_facts(screen)) {
            monitors.push_back(std::move(*monitor));
        }
    }
    return monitors;
}

std::optional<shell::MonitorFacts> QtApp::primary_monitor_impl() {
    return monitor_facts(QGuiApplication::primaryScreen());
}

std::optional<shell::MonitorFacts> QtApp::monitor_at_impl(shell::Point point) {
    // A point on no screen yields nothing.
    return monitor_facts(QGuiApplication::screenAt(QPoint(point.x, point.y)));
}

shell::Point QtApp::cursor_position_impl() {
    return logical_point(QCursor::pos());
}

// --- Tray icons ---

bool QtApp::notification_area_available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtApp::translucency_available() const {
    return compositor_running();
}

Result<std::shared_ptr<TrayIcon>> QtApp::create_tray_impl(TrayIconOptions options) {
    // The image is copied out of options.icon_rgba before options is moved into the tray, since
    // without copy() the QImage would only point into that buffer.
    const QImage image = QImage(options.icon_rgba.data(), options.icon_width, options.icon_height,
                                options.icon_width * 4, QImage::Format_RGBA8888)
                             .copy();
    auto tray = std::make_shared<QtTrayIcon>(*this, std::move(options), image, queue_);
    // The tray is created before it is listed; the lock covers only the list.
    tray->create();
    std::lock_guard lock(trays_mutex_);
    trays_.push_back(tray);
    return std::shared_ptr<TrayIcon>(tray);
}

std::shared_ptr<TrayIcon> QtApp::find_tray_impl(std::string_view id) {
    std::lock_guard lock(trays_mutex_);
    for (const auto& tray : trays_) {
        // Trays marked removed are skipped; the first live tray with the id is returned.
        if (tray->id() == id && !tray->removed()) {
            return tray;
        }
    }
    return nullptr;
}

void QtApp::remove_trays_impl() {
    std::vector<std::shared_ptr<QtTrayIcon>> trays;
    {
        std::lock_guard lock(trays_mutex_);
        // The list is taken out under the lock and the trays are removed after releasing it, so
        // remove() never runs with trays_mutex_ held and trays_ is empty afterwards.
        trays.swap(trays_);
    }
    for (const auto& tray : trays) {
        tray->remove();
    }
}

}  // namespace vessa::qt

namespace vessa {

Result<std::unique_ptr<App>> App::build(Builder builder, Context context, int& argc, char** argv) {
    // Fails with the stated reason when there is no display, before any Qt application object is
    // created.
    if (auto missing = qt::missing_display()) {
        return Err{*missing};
    }
    // Only one application object may exist, and the QtApp constructor creates it.
    if (QCoreApplication::instance() != nullptr) {
        return Err{"an application object exists already"};
    }
    // Registered before the application object, as the web engine requires for custom URL schemes.
    qt::AssetSchemeHandler::register_scheme(context);
    // The web engine's start-up report is not an error; the environment can still ask for it.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    // The shared-context attribute or the software rendering choice is set before the constructor
    // creates QApplication.
    if (qt::gpu_render_node_present()) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    } else {
        qt::use_software_rendering();
    }
    return std::unique_ptr<App>(new qt::QtApp(std::move(builder), std::move(context), argc, argv));
}

}  // namespace vessa
