#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/window_facts.h"
#include "vessa/context.h"
#include "vessa/window.h"
#include "win32/web_view_host.h"

struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

namespace vessa::win32 {

class MainQueue;
class ShellWindow;
class Win32App;

// The handle of one window as the app sees it: actions run on the event-loop thread (at once
// there, queued elsewhere); queries read the native window directly.
class Win32Window final : public Window, public std::enable_shared_from_this<Win32Window> {
  public:
    Win32Window(std::string label, std::shared_ptr<MainQueue> queue);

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

    bool exists() const override;
    bool is_visible() const override;
    bool is_minimized() const override;
    bool is_maximized() const override;
    bool is_focused() const override;
    bool is_decorated() const override;
    bool is_always_on_top() const override;

    // The native window, or null once it is gone. Any thread.
    HWND hwnd() const { return hwnd_.load(); }

  private:
    friend class ShellWindow;
    void on_main(std::function<void(ShellWindow&)> action);

    std::string label_;
    std::shared_ptr<MainQueue> queue_;
    std::atomic<HWND> hwnd_{nullptr};
    std::atomic<bool> decorated_{true};
    ShellWindow* window_ = nullptr;  // event-loop thread only
};

// One top-level window of the shell with its web view (none when the app was built without
// one). Event-loop thread only.
class ShellWindow final : public WebViewDelegate {
  public:
    // Creates the native window, hidden unless the configuration says visible.
    ShellWindow(Win32App& app, const WindowConfig& config, HICON icon);
    ~ShellWindow() override;
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    const std::shared_ptr<Win32Window>& handle() const { return handle_; }
    HWND hwnd() const { return hwnd_; }
    const std::string& label() const { return config_.label; }
    bool is_destroying() const { return destroying_; }
    // The page link, or null without a web view.
    WebViewHost* page() { return web_view_ ? host_.get() : nullptr; }

    // Creates the web view in this window from `environment`; errors are reported to the app.
    void create_web_view(ICoreWebView2Environment* environment, bool dev_tools);
    // Destroys the native window without a close request or window events.
    void destroy_quietly();

    // The window operations.
    void show();
    void hide();
    void show_command(int command);
    void set_focus();
    void set_decorations(bool on);
    void set_shadow(bool on);
    void set_always_on_top(bool on);
    bool set_opacity(double opacity);
    void request_close();
    void destroy();
    void eval(const std::string& script);
    void theme_changed(bool dark);
    shell::WindowFacts facts() const;

    // WebViewDelegate
    void page_call(shell::PageLink& page, const Invoke& call, const Responder& reply) override;
    void page_drag() override;
    void page_loaded(const std::string& url, bool ok) override;
    std::function<bool(std::function<void()>)> main_poster() override;

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    // Frameless, resizable and not maximised: resized from its edges and corners.
    bool resizes_from_edges() const;
    // The height of the band at the top of the client area that resizes the window (0: none).
    int top_resize_band() const;
    // WM_NCHITTEST of a window that resizes from its edges.
    LRESULT hit_test(WPARAM wparam, LPARAM lparam);
    void fit_web_view();
    void apply_frame();
    double scale() const;

    Win32App& app_;
    WindowConfig config_;
    std::shared_ptr<Win32Window> handle_;
    HWND hwnd_ = nullptr;
    bool decorated_ = true;
    bool shadow_ = true;
    bool destroying_ = false;
    bool quiet_ = false;  // destroyed by the shell itself: no window events
    std::unique_ptr<WebViewHost> host_;
    ICoreWebView2Controller* controller_ = nullptr;  // owned reference
    bool web_view_ = false;
};

}  // namespace vessa::win32
