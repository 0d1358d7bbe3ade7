#pragma once

#include <QPoint>
#include <QPointer>
#include <QWebEnginePage>
#include <QWidget>
#include <atomic>
#include <memory>
#include <string>

#include "vessa/context.h"
#include "vessa/window.h"

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace vessa::qt {

class ColorSchemeEmulator;
class MainThreadQueue;
class PageBridge;
class QtWindow;
class WindowHost;

// A page that stays on the app's own origin: main-frame navigations elsewhere are refused.
class ShellPage final : public QWebEnginePage {
    Q_OBJECT

  public:
    ShellPage(QWebEngineProfile* profile, QString app_origin, QObject* parent);

    QString origin() const;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    // The page's console stays in the page (and its developer tools); nothing is logged.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}

  private:
    QString app_origin_;
};

// The origin "scheme://host[:port]" of `url`.
QString origin_of(const QUrl& url);

// One top-level window of the shell: a web view showing a page of the app.
class ShellWindow final : public QWidget {
    Q_OBJECT

  public:
    ShellWindow(WindowHost& host, const Context& context, const WindowConfig& config,
                QWebEngineProfile* profile, std::shared_ptr<MainThreadQueue> queue,
                const QImage& icon);
    ~ShellWindow() override;

    const std::string& label() const { return label_; }
    std::shared_ptr<QtWindow> handle() const { return handle_; }
    PageBridge& bridge() { return *bridge_; }
    ShellPage& page() { return *page_; }

    // Forwarded from the bridge.
    void page_call(PageBridge& bridge, const QString& id, const QString& command,
                   const QString& args_json);
    bool page_is_app_origin() const;
    bool begin_move(QPoint screen_point);
    void move_to(QPoint screen_point);
    // Resizing a frameless window by an edge or corner (PageBridge::beginResize's `edges`):
    // true when the window manager took it over or there is nothing to do (a framed or
    // maximised window); false when `resize_to` should follow the pointer.
    bool begin_resize(int edges, QPoint screen_point);
    void resize_to(QPoint screen_point);

    // Closes without a close request and deletes the window.
    void destroy_window();

    // Shows the page in the dark (or light) colour scheme from now on, without reloading it.
    void set_color_scheme(bool dark);

    bool is_destroying() const { return destroying_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void sync_state();

    WindowHost& host_;
    std::string label_;
    QString app_origin_;
    std::shared_ptr<MainThreadQueue> queue_;
    ShellPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QWebChannel* channel_ = nullptr;
    PageBridge* bridge_ = nullptr;
    ColorSchemeEmulator* color_scheme_ = nullptr;  // made on the first change
    std::shared_ptr<QtWindow> handle_;
    bool destroying_ = false;
    // Manual move when the window manager cannot move the window.
    QPoint move_anchor_;
    QPoint window_anchor_;
    // Manual resize, likewise: the edges held, the press point and the geometry then.
    int resize_edges_ = 0;
    QPoint resize_anchor_;
    QRect geometry_anchor_;
};

// The vessa::Window of a ShellWindow. Survives the widget: after it is gone every action does
// nothing and every query is false.
class QtWindow final : public Window {
  public:
    QtWindow(std::string label, std::shared_ptr<MainThreadQueue> queue);

    const std::string& label() const override { return label_; }

    void show() override;
    void hide() override;
    void minimize() override;
    void unminimize() override;
    void maximize() override;
    void unmaximize() override;
    void toggle_maximize() override;
    void set_focus() override;
    void set_decorations(bool on) override;
    void set_shadow(bool on) override;
    void set_always_on_top(bool on) override;
    bool set_opacity(double opacity) override;
    void close() override;
    void destroy() override;
    void eval(std::string script) override;

    bool exists() const override { return exists_.load(); }
    bool is_visible() const override { return visible_.load(); }
    bool is_minimized() const override { return minimized_.load(); }
    bool is_maximized() const override { return maximized_.load(); }
    bool is_focused() const override { return focused_.load(); }
    bool is_decorated() const override { return decorated_.load(); }
    bool is_always_on_top() const override { return on_top_.load(); }

    // Event-loop thread: binds the widget and records its state.
    void attach(ShellWindow* widget);
    void detach();
    void record(bool visible, bool minimized, bool maximized, bool focused);
    ShellWindow* widget() const { return widget_.data(); }

  private:
    // Runs `action` on the widget on the event-loop thread, if the widget still exists.
    template <class Action>
    void act(Action action);

    std::string label_;
    std::shared_ptr<MainThreadQueue> queue_;
    QPointer<ShellWindow> widget_;
    std::atomic<bool> exists_{false};
    std::atomic<bool> visible_{false};
    std::atomic<bool> minimized_{false};
    std::atomic<bool> maximized_{false};
    std::atomic<bool> focused_{false};
    std::atomic<bool> decorated_{true};
    std::atomic<bool> on_top_{false};
};

}  // namespace vessa::qt
