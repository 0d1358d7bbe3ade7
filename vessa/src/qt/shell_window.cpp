/*
 * Builds each top-level window of the shell: a widget holding a web view whose page stays on the
 * app origin, with a web-channel bridge, an optional injected API script, and lifecycle events
 * reported to a WindowHost. Page calls come in through PageBridge, become an Invoke for the host,
 * and their answers are marshalled back to the event-loop thread. Each ShellWindow owns a shared
 * QtWindow handle that can outlive it: the constructor attaches it, show, hide, state and
 * activation events mirror state into its atomics, and destruction detaches it. QtWindow actions
 * read the widget pointer under one process-wide mutex and then run on the event-loop thread or
 * are posted there. Frameless move and resize first ask the window manager and otherwise fall back
 * to anchors that move_to and resize_to follow.
 */
#include "qt/shell_window.h"

#include <QCloseEvent>
#include <QIcon>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "qt/color_scheme.h"
#include "qt/drop_filter.h"
#include "qt/injected_script.h"
#include "qt/main_thread_queue.h"
#include "qt/page_bridge.h"
#include "qt/platform.h"
#include "qt/window_host.h"

namespace vessa::qt {

QString origin_of(const QUrl& url) {
    QString origin = url.scheme() + QStringLiteral("://") + url.host();
    if (url.port() != -1) {
        origin += QStringLiteral(":") + QString::number(url.port());
    }
    return origin;
}

ShellPage::ShellPage(QWebEngineProfile* profile, QString app_origin, QObject* parent)
    : QWebEnginePage(profile, parent), app_origin_(std::move(app_origin)) {}

QString ShellPage::origin() const {
    return origin_of(url());
}

// Sub-frame navigations pass unchecked; for the main frame any difference in scheme, host or port
// from the app origin refuses it.
bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType /*type*/, bool main_frame) {
    // The window only ever shows the app's own pages; links elsewhere go through the opener.
    return !main_frame || origin_of(url) == app_origin_;
}

ShellWindow::ShellWindow(WindowHost& host, const Context& context, const WindowConfig& config,
                         QWebEngineProfile* profile, std::shared_ptr<MainThreadQueue> queue,
                         const QImage& icon)
    : QWidget(nullptr),
      host_(host),
      label_(config.label),
      app_origin_(QString::fromStdString(context.app_origin)),
      queue_(queue) {
    setWindowTitle(QString::fromStdString(config.title));
    if (!icon.isNull()) {
        setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    }
    // A width or height of zero or less leaves the default size.
    if (config.width > 0 && config.height > 0) {
        resize(config.width, config.height);
    }
    // Both values are set together, so giving only a minimum width sets the minimum height to 0.
    if (config.min_width > 0 || config.min_height > 0) {
        setMinimumSize(config.min_width, config.min_height);
    }
    if (config.max_width > 0 || config.max_height > 0) {
        // A dimension without a maximum stays unbounded through QWIDGETSIZE_MAX.
        setMaximumSize(config.max_width > 0 ? config.max_width : QWIDGETSIZE_MAX,
                       config.max_height > 0 ? config.max_height : QWIDGETSIZE_MAX);
    }
    if (!config.decorations) {
        setWindowFlag(Qt::FramelessWindowHint, true);
    }
    if (config.always_on_top) {
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view_ = new QWebEngineView(this);
    // The page is parented to the view, so it is deleted with it; the profile is passed in and may
    // be shared by several windows.
    page_ = new ShellPage(profile, app_origin_, view_);
    view_->setPage(page_);
    layout->addWidget(view_);

    auto* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, config.javascript_enabled);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);

    // Registered under the name "vessa" in the main world, so the page's own scripts reach the
    // bridge through the channel.
    bridge_ = new PageBridge(*this);
    channel_ = new QWebChannel(this);
    channel_->registerObject(QStringLiteral("vessa"), bridge_);
    page_->setWebChannel(channel_, QWebEngineScript::MainWorld);

    // Injected at document creation, before the page's scripts run, and only into the main frame;
    // the script is given the origin and the window label.
    if (context.with_global_api) {
        QWebEngineScript api;
        api.setName(QStringLiteral("vessa-api"));
        api.setInjectionPoint(QWebEngineScript::DocumentCreation);
        api.setWorldId(QWebEngineScript::MainWorld);
        api.setRunsOnSubFrames(false);
        api.setSourceCode(injected_script(app_origin_, QString::fromStdString(label_)));
        page_->scripts().insert(api);
    }

    if (config.drag_drop_enabled) {
        view_->installEventFilter(new DropPathFilter(*page_, this));
    }

    connect(page_, &QWebEnginePage::loadFinished, this,
            [this](bool ok) { host_.page_loaded(*this, page_->url().toString(), ok); });

    // Must come after the window flags are set, because attach reads the frameless and
    // stays-on-top flags into the handle.
    handle_ = std::make_shared<QtWindow>(label_, std::move(queue));
    handle_->attach(this);

    // The native window exists from here on, hidden until shown, so that its flags can be
    // changed in place later.
    winId();
    sync_state();

    // Loaded last, after the bridge, scripts and handle are ready; a config url "index.html" opens
    // app_origin + "/index.html".
    page_->load(QUrl(app_origin_ + QStringLiteral("/") + QString::fromStdString(config.url)));
}

ShellWindow::~ShellWindow() {
    handle_->detach();
}

void ShellWindow::page_call(PageBridge& bridge, const QString& id, const QString& command,
                            const QString& args_json) {
    // A QPointer, so an answer that arrives after the bridge is deleted is dropped instead of
    // emitted.
    QPointer<PageBridge> target(&bridge);
    Invoke call;
    call.command = command.toStdString();
    call.window_label = label_;
    // The origin is taken when the call arrives, not when it is answered.
    call.origin = page_->origin().toStdString();
    // Answers may come from any thread; the page hears them on the event-loop thread.
    auto send = [target, id, queue = queue_](Reply answer) {
        // The replace handler swaps invalid UTF-8 for replacement characters instead of throwing
        // during dump.
        const QString text = QString::fromStdString(
            answer.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        auto deliver = [target, id, ok = answer.ok, text] {
            if (!target.isNull()) {
                emit target->reply(id, ok, text);
            }
        };
        // On the event-loop thread the reply is emitted at once; from any other thread it waits in
        // the queue.
        if (queue->on_main_thread()) {
            deliver();
        } else {
            queue->post(std::move(deliver));
        }
    };
    Responder reply(call.command, std::move(send));
    // With exceptions off, a parse error yields a discarded value; valid JSON that is not an
    // object, such as "[1]", is rejected as well.
    auto args = nlohmann::json::parse(args_json.toStdString(), nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
        reply.reject("arguments of command " + call.command + " must be a JSON object");
        return;
    }
    call.args = std::move(args);
    host_.page_call(*this, bridge, std::move(call), reply);
}

bool ShellWindow::page_is_app_origin() const {
    return page_->origin() == app_origin_;
}

// Returns true when the window manager took over the move; otherwise it records the press point
// and window position for move_to.
bool ShellWindow::begin_move(QPoint screen_point) {
    QWindow* native = windowHandle();
    if (native != nullptr && native->startSystemMove()) {
        return true;
    }
    move_anchor_ = screen_point;
    window_anchor_ = pos();
    return false;
}

// With the press at (100,100), the window then at (50,50) and the pointer now at (130,90), the
// window moves to (80,40).
void ShellWindow::move_to(QPoint screen_point) {
    move(window_anchor_ + (screen_point - move_anchor_));
}

namespace {

// Bit values of the edges argument; 6 means top and right, a top-right corner.
constexpr int kLeft = 1;
constexpr int kTop = 2;
constexpr int kRight = 4;
constexpr int kBottom = 8;

Qt::Edges qt_edges(int edges) {
    Qt::Edges out;
    if ((edges & kLeft) != 0) {
        out |= Qt::LeftEdge;
    }
    if ((edges & kTop) != 0) {
        out |= Qt::TopEdge;
    }
    if ((edges & kRight) != 0) {
        out |= Qt::RightEdge;
    }
    if ((edges & kBottom) != 0) {
        out |= Qt::BottomEdge;
    }
    return out;
}

}  // namespace

bool ShellWindow::begin_resize(int edges, QPoint screen_point) {
    const Qt::Edges held = qt_edges(edges);
    // Cleared first, so a later resize_to does nothing after any true return.
    resize_edges_ = 0;
    // The frame is taken off on the native window (QtWindow::set_decorations), not the widget.
    QWindow* native = windowHandle();
    // The frame may have been removed on either the widget or the native window, so both sets of
    // flags count.
    const bool frameless = windowFlags().testFlag(Qt::FramelessWindowHint) ||
                           (native != nullptr && native->flags().testFlag(Qt::FramelessWindowHint));
    if (held == Qt::Edges() || !frameless || isMaximized() || isFullScreen()) {
        return true;
    }
    if (native != nullptr && native->startSystemResize(held)) {
        return true;
    }
    resize_edges_ = edges;
    resize_anchor_ = screen_point;
    geometry_anchor_ = geometry();
    return false;
}

void ShellWindow::resize_to(QPoint screen_point) {
    if (resize_edges_ == 0) {
        return;
    }
    const QPoint delta = screen_point - resize_anchor_;
    // Width and height never go below 1, even with no minimum size set.
    const QSize least = minimumSize().expandedTo(QSize(1, 1));
    const QSize most = maximumSize();
    QRect rect = geometry_anchor_;
    if ((resize_edges_ & kRight) != 0) {
        rect.setWidth(
            std::clamp(geometry_anchor_.width() + delta.x(), least.width(), most.width()));
    }
    if ((resize_edges_ & kBottom) != 0) {
        rect.setHeight(
            std::clamp(geometry_anchor_.height() + delta.y(), least.height(), most.height()));
    }
    // The right edge stays fixed: with x 100 and width 400 (right 499), dragging 50 px left gives
    // width 450 and left 499 + 1 - 450 = 50.
    if ((resize_edges_ & kLeft) != 0) {
        const int width =
            std::clamp(geometry_anchor_.width() - delta.x(), least.width(), most.width());
        rect.setLeft(geometry_anchor_.right() + 1 - width);
    }
    if ((resize_edges_ & kTop) != 0) {
        const int height =
            std::clamp(geometry_anchor_.height() - delta.y(), least.height(), most.height());
        rect.setTop(geometry_anchor_.bottom() + 1 - height);
    }
    setGeometry(rect);
}

void ShellWindow::set_color_scheme(bool dark) {
    if (color_scheme_ == nullptr) {
        // Made on the first call and parented to the page, which deletes it.
        color_scheme_ = new ColorSchemeEmulator(page_);
    }
    color_scheme_->apply(dark);
}

void ShellWindow::destroy_window() {
    // The flag makes repeated calls do nothing, and it lets closeEvent accept without asking the
    // host again.
    if (destroying_) {
        return;
    }
    destroying_ = true;
    hide();
    // The host is told while the window is still valid, then the handle is detached so later
    // queries see it gone, and deletion is deferred to the event loop.
    host_.destroyed(*this);
    handle_->detach();
    deleteLater();
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    if (destroying_) {
        event->accept();
        return;
    }
    // A true answer means a hook vetoed the close, so the window stays open.
    if (host_.close_requested(*this)) {
        event->ignore();
        return;
    }
    event->accept();
    destroy_window();
}

void ShellWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        sync_state();
        // No focus report is sent for a window that is being destroyed.
        if (!destroying_) {
            host_.focus_changed(*this, isActiveWindow());
        }
    } else if (event->type() == QEvent::WindowStateChange) {
        sync_state();
    }
}

void ShellWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    sync_state();
}

void ShellWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    sync_state();
}

void ShellWindow::sync_state() {
    handle_->record(isVisible(), isMinimized(), isMaximized(), isActiveWindow());
}

// --- QtWindow ---

QtWindow::QtWindow(std::string label, std::shared_ptr<MainThreadQueue> queue)
    : label_(std::move(label)), queue_(std::move(queue)) {}

namespace {
// A function-local static, so every QtWindow shares one mutex, made on first use.
std::mutex& widget_mutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

void QtWindow::attach(ShellWindow* widget) {
    std::lock_guard lock(widget_mutex());
    widget_ = widget;
    exists_ = true;
    decorated_ = !widget->windowFlags().testFlag(Qt::FramelessWindowHint);
    on_top_ = widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void QtWindow::detach() {
    std::lock_guard lock(widget_mutex());
    widget_ = nullptr;
    exists_ = false;
    visible_ = false;
    focused_ = false;
}

// Called on the event-loop thread without the mutex; each field is atomic on its own.
void QtWindow::record(bool visible, bool minimized, bool maximized, bool focused) {
    visible_ = visible;
    minimized_ = minimized;
    maximized_ = maximized;
    focused_ = focused;
}

template <class Action>
void QtWindow::act(Action action) {
    // The pointer is copied under the lock and the lock released before running; a posted action
    // sees a null QPointer if the widget was deleted meanwhile.
    QPointer<ShellWindow> target;
    {
        std::lock_guard lock(widget_mutex());
        target = widget_;
    }
    auto run = [target, action = std::move(action)]() {
        if (!target.isNull() && !target->is_destroying()) {
            action(*target);
        }
    };
    if (queue_->on_main_thread()) {
        run();
    } else {
        queue_->post(std::move(run));
    }
}

void QtWindow::show() {
    act([](ShellWindow& w) { w.show(); });
}

void QtWindow::hide() {
    act([](ShellWindow& w) { w.hide(); });
}

void QtWindow::minimize() {
    act([](ShellWindow& w) { w.showMinimized(); });
}

void QtWindow::unminimize() {
    act([](ShellWindow& w) {
        if (w.isMinimized()) {
            // Only the minimized bit is cleared, so a window that was maximized before comes back
            // maximized.
            w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
        }
    });
}

void QtWindow::maximize() {
    act([](ShellWindow& w) { w.setWindowState(w.windowState() | Qt::WindowMaximized); });
}

void QtWindow::unmaximize() {
    act([](ShellWindow& w) { w.setWindowState(w.windowState() & ~Qt::WindowMaximized); });
}

void QtWindow::toggle_maximize() {
    // XOR flips only the maximized bit and keeps the others.
    act([](ShellWindow& w) { w.setWindowState(w.windowState() ^ Qt::WindowMaximized); });
}

void QtWindow::set_focus() {
    act([](ShellWindow& w) {
        w.raise();
        w.activateWindow();
        if (QWindow* native = w.windowHandle()) {
            native->requestActivate();
        }
    });
}

void QtWindow::set_decorations(bool on) {
    // The stored value changes at once, before the posted action runs, so is_decorated reflects
    // the request immediately.
    decorated_ = on;
    // Flags go to the native window directly: QWidget::setWindowFlag would recreate it.
    act([on](ShellWindow& w) {
        if (QWindow* native = w.windowHandle()) {
            native->setFlag(Qt::FramelessWindowHint, !on);
        }
    });
}

void QtWindow::set_shadow(bool on) {
    act([on](ShellWindow& w) {
        if (QWindow* native = w.windowHandle()) {
            native->setFlag(Qt::NoDropShadowWindowHint, !on);
        }
    });
}

void QtWindow::set_always_on_top(bool on) {
    on_top_ = on;
    act([on](ShellWindow& w) {
        if (QWindow* native = w.windowHandle()) {
            native->setFlag(Qt::WindowStaysOnTopHint, on);
        }
    });
}

bool QtWindow::set_opacity(double opacity) {
    ShellWindow* target = widget();
    // Works only synchronously on the event-loop thread; from other threads it returns false
    // without changing anything.
    if (target == nullptr || !queue_->on_main_thread()) {
        return false;
    }
    // Out-of-range values are clamped, so 1.5 becomes 1.0 and -0.2 becomes 0.0.
    const double clamped = std::clamp(opacity, 0.0, 1.0);
    if (!compositor_running()) {
        // Without a running compositor the window is made fully opaque and false is returned.
        target->setWindowOpacity(1.0);
        return false;
    }
    target->setWindowOpacity(clamped);
    return true;
}

void QtWindow::close() {
    act([](ShellWindow& w) { w.close(); });
}

void QtWindow::destroy() {
    act([](ShellWindow& w) { w.destroy_window(); });
}

void QtWindow::eval(std::string script) {
    act([script = std::move(script)](ShellWindow& w) {
        // Runs in the main world, where the page's scripts live; the script's result is not
        // collected.
        w.page().runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld);
    });
}

}  // namespace vessa::qt
