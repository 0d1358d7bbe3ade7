/*
 * Creates the top-level Win32 windows that host a WebView2 controller and runs their messages.
 * ShellWindow owns the HWND: it swaps the class's DefWindowProcW for procedure, which finds the
 * object through GWLP_USERDATA. It draws the undecorated look by reshaping WM_NCCALCSIZE and
 * WM_NCHITTEST, and it keeps the web view below a top resize band. Win32Window is the shared
 * handle that other code holds: its actions reach the ShellWindow on the main thread through the
 * MainQueue and window_, and ShellWindow clears window_ when it goes away, so late actions do
 * nothing. WM_CLOSE asks the app first; WM_DESTROY tells the app and then hands the object to
 * app_.forget.
 */
#include "win32/shell_window.h"

#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "WebView2.h"
#include "platform/win32/win32_text.h"
#include "win32/com_handler.h"
#include "win32/main_queue.h"
#include "win32/win32_app.h"

namespace vessa::win32 {
namespace {

constexpr const wchar_t* kWindowClass = L"VessaWindow";
// SetWindowPos flags for a change of the layered style: the frame is redrawn, nothing else moves.
constexpr UINT kFrameChanged =
    SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;
// DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 and later).
constexpr DWORD kDarkModeAttribute = 20;

void register_class() {
    // The static initialiser registers the class once per process, thread-safely. Later windows
    // reuse it, and the result is kept only to run the lambda once.
    static const bool registered = [] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.style = CS_HREDRAW | CS_VREDRAW;
        // Each window routes its messages to its object once that exists (ShellWindow).
        type.lpfnWndProc = ::DefWindowProcW;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // No class brush: WM_ERASEBKGND is swallowed and WM_PAINT fills the background itself.
        type.hbrBackground = nullptr;
        type.lpszClassName = kWindowClass;
        return ::RegisterClassExW(&type) != 0;
    }();
    (void)registered;
}

int scaled(int logical, double scale) {
    // Logical units to pixels, rounded to nearest: 800 at scale 1.5 gives 1200, and 333 at 1.25
    // gives 416.
    return static_cast<int>(std::lround(logical * scale));
}

// The width of a sizable frame's resize border at `dpi`: where a corner's hit area ends along the
// top edge.
int resize_border(UINT dpi) {
    return ::GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) +
           ::GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
}

}  // namespace

// --- Win32Window ---

Win32Window::Win32Window(std::string label, std::shared_ptr<MainQueue> queue)
    : label_(std::move(label)), queue_(std::move(queue)) {}

void Win32Window::on_main(std::function<void(ShellWindow&)> action) {
    // On the main thread the action runs at once and synchronously. It is skipped if the window is
    // gone or tearing down.
    if (queue_->on_main_thread()) {
        if (window_ != nullptr && !window_->is_destroying()) {
            action(*window_);
        }
        return;
    }
    // Queued tasks hold the handle alive; a window gone meanwhile makes them do nothing.
    queue_->post([self = shared_from_this(), action = std::move(action)] {
        if (self->window_ != nullptr && !self->window_->is_destroying()) {
            action(*self->window_);
        }
    });
}

void Win32Window::show() {
    on_main([](ShellWindow& w) { w.show(); });
}
void Win32Window::hide() {
    on_main([](ShellWindow& w) { w.hide(); });
}
void Win32Window::minimize() {
    on_main([](ShellWindow& w) { w.show_command(SW_MINIMIZE); });
}
void Win32Window::unminimize() {
    on_main([](ShellWindow& w) {
        // Restores only a minimised window, so a call on a normal or maximised window changes
        // nothing.
        if (::IsIconic(w.hwnd())) {
            w.show_command(SW_RESTORE);
        }
    });
}
void Win32Window::maximize() {
    on_main([](ShellWindow& w) { w.show_command(SW_MAXIMIZE); });
}
void Win32Window::unmaximize() {
    on_main([](ShellWindow& w) {
        // Same guard: without it SW_RESTORE would also un-minimise a minimised window.
        if (::IsZoomed(w.hwnd())) {
            w.show_command(SW_RESTORE);
        }
    });
}
void Win32Window::toggle_maximize() {
    on_main(
        [](ShellWindow& w) { w.show_command(::IsZoomed(w.hwnd()) ? SW_RESTORE : SW_MAXIMIZE); });
}
void Win32Window::set_focus() {
    on_main([](ShellWindow& w) { w.set_focus(); });
}
void Win32Window::set_decorations(bool on) {
    // The flag is stored on the calling thread at once, so is_decorated reports the new value
    // before the queued change runs.
    decorated_ = on;
    on_main([on](ShellWindow& w) { w.set_decorations(on); });
}
void Win32Window::set_shadow(bool on) {
    on_main([on](ShellWindow& w) { w.set_shadow(on); });
}
void Win32Window::set_always_on_top(bool on) {
    on_main([on](ShellWindow& w) { w.set_always_on_top(on); });
}
bool Win32Window::set_opacity(double opacity) {
    // The result must be returned at once, so off the main thread nothing is queued and false
    // comes back.
    if (!queue_->on_main_thread() || window_ == nullptr || window_->is_destroying()) {
        return false;
    }
    return window_->set_opacity(opacity);
}
void Win32Window::close() {
    on_main([](ShellWindow& w) { w.request_close(); });
}
void Win32Window::destroy() {
    on_main([](ShellWindow& w) { w.destroy(); });
}
void Win32Window::eval(std::string script) {
    on_main([script = std::move(script)](ShellWindow& w) { w.eval(script); });
}

bool Win32Window::exists() const {
    // The queries read the cached handle directly rather than going through the queue. It is null
    // once the window is destroyed, and each then reports false.
    HWND w = hwnd();
    return w != nullptr && ::IsWindow(w);
}
bool Win32Window::is_visible() const {
    HWND w = hwnd();
    return w != nullptr && ::IsWindowVisible(w);
}
bool Win32Window::is_minimized() const {
    HWND w = hwnd();
    return w != nullptr && ::IsIconic(w);
}
bool Win32Window::is_maximized() const {
    HWND w = hwnd();
    return w != nullptr && ::IsZoomed(w);
}
bool Win32Window::is_focused() const {
    HWND w = hwnd();
    return w != nullptr && ::GetForegroundWindow() == w;
}
bool Win32Window::is_decorated() const {
    // Reports the cached flag only while the window exists.
    return exists() && decorated_.load();
}
bool Win32Window::is_always_on_top() const {
    HWND w = hwnd();
    return w != nullptr && (::GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

// --- ShellWindow ---

ShellWindow::ShellWindow(Win32App& app, const WindowConfig& config, HICON icon)
    : app_(app),
      config_(config),
      handle_(std::make_shared<Win32Window>(config.label, app.queue())),
      decorated_(config.decorations),
      shadow_(config.shadow) {
    register_class();
    // Starts from the full overlapped style and removes the sizing frame and the maximise and
    // minimise boxes that the config turns off.
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!config_.resizable) {
        style &= ~static_cast<DWORD>(WS_THICKFRAME);
    }
    if (!config_.maximizable) {
        style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    }
    if (!config_.minimizable) {
        style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    }
    DWORD ex_style = 0;
    if (config_.always_on_top) {
        ex_style |= WS_EX_TOPMOST;
    }
    if (config_.skip_taskbar) {
        // A tool window gets no taskbar button.
        ex_style |= WS_EX_TOOLWINDOW;
    }
    // Sized for the screen it opens on: the system's scale until the window knows its monitor.
    const double start_scale = ::GetDpiForSystem() / 96.0;
    // A positive config size is scaled: 800 logical at a system DPI of 144 (scale 1.5) opens 1200
    // pixels wide. Zero or a negative size leaves the size to the system.
    const int width = config_.width > 0 ? scaled(config_.width, start_scale) : CW_USEDEFAULT;
    const int height = config_.height > 0 ? scaled(config_.height, start_scale) : CW_USEDEFAULT;
    hwnd_ = ::CreateWindowExW(ex_style, kWindowClass, widen(config_.title).c_str(), style,
                              CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
    // On failure hwnd_ stays null and the handle is never linked. create_web_view and scale check
    // for the null handle.
    if (hwnd_ == nullptr) {
        return;
    }
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ShellWindow::procedure));
    // The same icon serves as both the big and the small icon.
    if (icon != nullptr) {
        ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    // The handle is linked only after the window and its procedure are in place, so queued actions
    // find a working window.
    handle_->hwnd_ = hwnd_;
    handle_->decorated_ = decorated_;
    handle_->window_ = this;
    // The dark-mode attribute is set before the frame is applied and the window is shown, so the
    // first frame already has the right theme.
    theme_changed(app_.prefers_dark());
    apply_frame();
    if (config_.center) {
        // Centres on the primary work area: a 1200-wide frame in a work area 0 to 1920 gets left
        // (1920 - 1200) / 2 = 360.
        RECT area{};
        RECT frame{};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        ::GetWindowRect(hwnd_, &frame);
        ::SetWindowPos(hwnd_, nullptr,
                       area.left + ((area.right - area.left) - (frame.right - frame.left)) / 2,
                       area.top + ((area.bottom - area.top) - (frame.bottom - frame.top)) / 2, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Maximised only when the window also starts visible.
    if (config_.visible) {
        ::ShowWindow(hwnd_, config_.maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
    }
}

ShellWindow::~ShellWindow() {
    // Tears the window down without the app's close and destroy callbacks, since destroy_quietly
    // sets quiet_ before DestroyWindow.
    destroy_quietly();
}

double ShellWindow::scale() const {
    // A DPI of 120 gives 1.25. Without a window, or with a DPI of 0, the scale falls back to 1.0.
    const UINT dpi = hwnd_ != nullptr ? ::GetDpiForWindow(hwnd_) : 0;
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

std::function<bool(std::function<void()>)> ShellWindow::main_poster() {
    // Posts tasks to the main queue; whether the post worked is the queue's return value, passed
    // on as it is.
    return
        [queue = app_.queue()](std::function<void()> task) { return queue->post(std::move(task)); };
}

void ShellWindow::create_web_view(ICoreWebView2Environment* environment, bool dev_tools) {
    if (hwnd_ == nullptr || destroying_) {
        return;
    }
    // The host exists before controller creation starts, since the asynchronous completion uses
    // it.
    host_ = std::make_unique<WebViewHost>(app_.context(), config_.label, *this);
    auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, env = ComRef<ICoreWebView2Environment>::share(environment), dev_tools](
            HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            // The window was torn down while the controller was being created: the new controller
            // is closed and never stored.
            if (destroying_) {
                if (controller != nullptr) {
                    controller->Close();
                }
                return S_OK;
            }
            if (FAILED(result) || controller == nullptr) {
                app_.fail_start("cannot create the WebView2 controller: " +
                                error_text(static_cast<DWORD>(result)));
                return S_OK;
            }
            // controller_ is a raw pointer, so this reference is the one that destroy_quietly
            // releases.
            controller->AddRef();
            controller_ = controller;
            ComRef<ICoreWebView2> webview;
            if (FAILED(controller->get_CoreWebView2(webview.put())) || !webview) {
                app_.fail_start("the WebView2 controller has no web view");
                return S_OK;
            }
            // The page paints its own background; the window's shows only before it does.
            if (auto controller2 =
                    ComRef<ICoreWebView2Controller>::share(controller)
                        .query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
                COREWEBVIEW2_COLOR background{255, 0, 0, 0};
                // The initial colour is always overwritten. The background follows the app's
                // theme, matching WM_PAINT's fill.
                background = app_.prefers_dark() ? COREWEBVIEW2_COLOR{255, 32, 32, 32}
                                                 : COREWEBVIEW2_COLOR{255, 255, 255, 255};
                controller2->put_DefaultBackgroundColor(background);
            }
            // Set before attach, so eval is accepted from here on and WM_PAINT stops drawing the
            // title.
            web_view_ = true;
            // The bounds are set before the controller becomes visible, so its first frame already
            // sits below the top band.
            fit_web_view();
            controller->put_IsVisible(TRUE);
            auto attached = host_->attach(env.get(), webview.get(), dev_tools, config_.url);
            if (!attached) {
                app_.fail_start(attached.error());
            }
            return S_OK;
        });
    // Creation can also fail at once, before any completion. That is reported the same way.
    const HRESULT hr = environment->CreateCoreWebView2Controller(hwnd_, done.get());
    if (FAILED(hr)) {
        app_.fail_start("cannot create the WebView2 controller: " +
                        error_text(static_cast<DWORD>(hr)));
    }
}

bool ShellWindow::resizes_from_edges() const {
    // Only an undecorated, resizable window that is not maximised handles its own top edge.
    return !decorated_ && config_.resizable && ::IsZoomed(hwnd_) == FALSE;
}

int ShellWindow::top_resize_band() const {
    if (!resizes_from_edges()) {
        return 0;
    }
    const UINT dpi = ::GetDpiForWindow(hwnd_);
    // The band is the sizing-frame height at the window's DPI, with 96 DPI as the fallback when
    // that is 0. It is 0 whenever the window does not resize from its edges.
    return ::GetSystemMetricsForDpi(SM_CYSIZEFRAME, dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI);
}

LRESULT ShellWindow::hit_test(WPARAM wparam, LPARAM lparam) {
    // The side and bottom borders and their corners are the frame's own (WM_NCCALCSIZE keeps
    // them outside the client area).
    const LRESULT frame = ::DefWindowProcW(hwnd_, WM_NCHITTEST, wparam, lparam);
    // DefWindowProcW answers for the kept side and bottom borders, and only its client answers get
    // the top-band check.
    if (frame != HTCLIENT) {
        return frame;
    }
    // The top border went with the caption: a band at the top of the client area, which the web
    // view leaves free (fit_web_view), stands for it.
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ::ScreenToClient(hwnd_, &point);
    if (point.y >= top_resize_band()) {
        return HTCLIENT;
    }
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    const UINT dpi = ::GetDpiForWindow(hwnd_);
    // Within one resize-border width of either side, the top band becomes a corner. The rest of
    // the band resizes from the top.
    const int corner = resize_border(dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI);
    if (point.x < corner) {
        return HTTOPLEFT;
    }
    if (point.x >= client.right - corner) {
        return HTTOPRIGHT;
    }
    return HTTOP;
}

void ShellWindow::fit_web_view() {
    if (controller_ != nullptr) {
        RECT client{};
        ::GetClientRect(hwnd_, &client);
        // Clamped so that a client area shorter than the band gives the web view zero height,
        // never a negative one.
        client.top = std::min<LONG>(client.bottom, client.top + top_resize_band());
        controller_->put_Bounds(client);
    }
}

void ShellWindow::destroy_quietly() {
    // quiet_ is set first, so the WM_DESTROY sent by DestroyWindow skips the app callbacks and the
    // call to forget.
    quiet_ = true;
    destroying_ = true;
    if (host_) {
        host_->detach();
    }
    if (controller_ != nullptr) {
        controller_->Close();
        controller_->Release();
        controller_ = nullptr;
    }
    web_view_ = false;
    // Unlinking the handle makes queued actions and state queries see no window.
    handle_->window_ = nullptr;
    handle_->hwnd_ = nullptr;
    if (hwnd_ != nullptr) {
        // Clearing the user data sends the dying window's remaining messages to DefWindowProcW
        // instead of this object.
        HWND gone = std::exchange(hwnd_, nullptr);
        ::SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
        ::ShowWindow(gone, SW_HIDE);
        ::DestroyWindow(gone);
    }
}

void ShellWindow::show() {
    ::ShowWindow(hwnd_, SW_SHOW);
}

void ShellWindow::hide() {
    ::ShowWindow(hwnd_, SW_HIDE);
}

void ShellWindow::show_command(int command) {
    ::ShowWindow(hwnd_, command);
}

void ShellWindow::set_focus() {
    ::SetForegroundWindow(hwnd_);
    ::BringWindowToTop(hwnd_);
    // With a web view, focus goes into the page; without one, to the window itself.
    if (controller_ != nullptr) {
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    } else {
        ::SetFocus(hwnd_);
    }
}

void ShellWindow::apply_frame() {
    // Without decorations the client area takes the whole window (WM_NCCALCSIZE below); the
    // styles stay, so the window keeps its resize border, snapping, the minimise and maximise
    // animations and its taskbar button. A one-pixel glass margin gives it the system's shadow.
    const MARGINS margins = (!decorated_ && shadow_) ? MARGINS{1, 1, 1, 1} : MARGINS{0, 0, 0, 0};
    ::DwmExtendFrameIntoClientArea(hwnd_, &margins);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, kFrameChanged);
    // The top band depends on the decoration flag, so the web view is refitted too.
    fit_web_view();
}

void ShellWindow::set_decorations(bool on) {
    decorated_ = on;
    handle_->decorated_ = on;
    apply_frame();
}

void ShellWindow::set_shadow(bool on) {
    shadow_ = on;
    apply_frame();
}

void ShellWindow::set_always_on_top(bool on) {
    ::SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

bool ShellWindow::set_opacity(double opacity) {
    // SetLayeredWindowAttributes with LWA_ALPHA on the top-level window: the compositor blends
    // the whole window, the WebView2 child (another process's window) included. A colour key or
    // a transparent web view background would not: the former is ignored for the child, the
    // latter only shows the parent window through the page.
    const double clamped = std::clamp(opacity, 0.0, 1.0);
    // Example: 0.5 gives 127.5, rounded to 128. Out-of-range input is clamped first, so -1 gives
    // 0.
    const auto alpha = static_cast<BYTE>(std::clamp(std::lround(clamped * 255.0), 0L, 255L));
    const LONG_PTR style = ::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
    // Fully opaque drops the layered style rather than keeping it at alpha 255, and succeeds
    // without calling SetLayeredWindowAttributes.
    if (alpha == 255) {
        if ((style & WS_EX_LAYERED) != 0) {
            ::SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, style & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
            ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, kFrameChanged);
        }
        return true;
    }
    // The style must be set before SetLayeredWindowAttributes, which acts only on a layered
    // window.
    if ((style & WS_EX_LAYERED) == 0) {
        ::SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, style | WS_EX_LAYERED);
        ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, kFrameChanged);
    }
    return ::SetLayeredWindowAttributes(hwnd_, 0, alpha, LWA_ALPHA) != FALSE;
}

void ShellWindow::request_close() {
    ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void ShellWindow::destroy() {
    ::DestroyWindow(hwnd_);
}

void ShellWindow::eval(const std::string& script) {
    // Scripts sent before the web view is attached are dropped.
    if (host_ && web_view_) {
        host_->eval(script);
    }
}

void ShellWindow::theme_changed(bool dark) {
    // The frame's dark mode is set and the window is repainted, so WM_PAINT's fill picks up the
    // new theme.
    const BOOL value = dark ? TRUE : FALSE;
    ::DwmSetWindowAttribute(hwnd_, kDarkModeAttribute, &value, sizeof value);
    ::InvalidateRect(hwnd_, nullptr, TRUE);
}

shell::WindowFacts ShellWindow::facts() const {
    shell::WindowFacts facts;
    const double s = scale();
    // Pixels back to logical units: 1200 pixels at scale 1.5 give 800.
    const auto logical = [s](LONG pixels) { return static_cast<int>(std::lround(pixels / s)); };
    facts.maximized = ::IsZoomed(hwnd_) != FALSE;
    facts.minimized = ::IsIconic(hwnd_) != FALSE;
    facts.focused = ::GetForegroundWindow() == hwnd_;
    facts.visible = ::IsWindowVisible(hwnd_) != FALSE;
    facts.resizable = config_.resizable;
    facts.enabled = ::IsWindowEnabled(hwnd_) != FALSE;
    // Titles longer than 511 characters come back cut short.
    wchar_t title[512] = {};
    ::GetWindowTextW(hwnd_, title, 512);
    facts.title = narrow(title);
    facts.scale = s;
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    POINT origin{0, 0};
    ::ClientToScreen(hwnd_, &origin);
    RECT frame{};
    ::GetWindowRect(hwnd_, &frame);
    // The client rectangle starts at 0,0, so its right and bottom are its size.
    facts.inner_size = {logical(client.right), logical(client.bottom)};
    facts.outer_size = {logical(frame.right - frame.left), logical(frame.bottom - frame.top)};
    facts.inner_position = {logical(origin.x), logical(origin.y)};
    facts.outer_position = {logical(frame.left), logical(frame.top)};
    // With MONITOR_DEFAULTTONULL, a window on no monitor leaves has_monitor false. The monitor's
    // scale is taken to be the window's own.
    if (HMONITOR monitor = ::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONULL)) {
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        if (::GetMonitorInfoW(monitor, &info)) {
            facts.has_monitor = true;
            facts.monitor.name = narrow(info.szDevice);
            facts.monitor.scale = s;
            facts.monitor.position = {logical(info.rcMonitor.left), logical(info.rcMonitor.top)};
            facts.monitor.size = {logical(info.rcMonitor.right - info.rcMonitor.left),
                                  logical(info.rcMonitor.bottom - info.rcMonitor.top)};
        }
    }
    return facts;
}

void ShellWindow::page_call(shell::PageLink& page, const Invoke& call, const Responder& reply) {
    app_.page_call(page, call, reply);
}

void ShellWindow::page_drag() {
    // The caption's own move loop, as if the press had been on a title bar.
    ::ReleaseCapture();
    ::SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void ShellWindow::page_loaded(const std::string& url, bool ok) {
    app_.window_page_loaded(*handle_, url, ok);
}

LRESULT CALLBACK ShellWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Before the user data is set, and after destroy_quietly clears it, messages go to
    // DefWindowProcW.
    auto* self = reinterpret_cast<ShellWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    return self->handle(message, wparam, lparam);
}

LRESULT ShellWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_NCCALCSIZE:
            // Only the undecorated case is handled, and only when wparam asks for the client area
            // inside the proposed rectangle.
            if (!decorated_ && wparam == TRUE) {
                auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
                if (::IsZoomed(hwnd_)) {
                    // A maximised window reaches past the screen by its border: keep the client
                    // area on the monitor's work area.
                    MONITORINFO info{};
                    info.cbSize = sizeof info;
                    if (::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST),
                                          &info)) {
                        // The client area becomes the monitor's work area, so a maximised page is
                        // neither cut off by the screen edges nor laid over the taskbar.
                        params->rgrc[0] = info.rcWork;
                    }
                } else if (config_.resizable) {
                    // The side and bottom resize borders stay outside the client area (the system
                    // draws them invisible, with their resize cursors); the caption and the top
                    // border go, so that the page reaches the top edge.
                    const LONG top = params->rgrc[0].top;
                    ::DefWindowProcW(hwnd_, message, wparam, lparam);
                    // DefWindowProcW shrinks every side by the frame; putting the old top back
                    // removes just the caption and the top border.
                    params->rgrc[0].top = top;
                }
                // A fixed-size undecorated window skips both branches, and its whole window
                // becomes client area.
                return 0;
            }
            break;
        case WM_NCHITTEST:
            // Otherwise the default hit testing applies, caption included for decorated windows.
            if (resizes_from_edges()) {
                return hit_test(wparam, lparam);
            }
            break;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            // Config limits are logical sizes scaled to the current DPI. A limit of 0 or less
            // keeps the system's value.
            const double s = scale();
            if (config_.min_width > 0) {
                limits->ptMinTrackSize.x = scaled(config_.min_width, s);
            }
            if (config_.min_height > 0) {
                limits->ptMinTrackSize.y = scaled(config_.min_height, s);
            }
            if (config_.max_width > 0) {
                limits->ptMaxTrackSize.x = scaled(config_.max_width, s);
            }
            if (config_.max_height > 0) {
                limits->ptMaxTrackSize.y = scaled(config_.max_height, s);
            }
            return 0;
        }
        case WM_DPICHANGED: {
            // Takes the rectangle that Windows suggests for the new DPI, so the window keeps its
            // logical size on the new monitor.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            // The top resize band comes and goes with the maximised state.
            fit_web_view();
            break;
        case WM_MOVE:
        case WM_MOVING:
            if (controller_ != nullptr) {
                // The web view is told of the move, since it is another process's window.
                controller_->NotifyParentWindowPositionChanged();
            }
            break;
        case WM_ACTIVATE:
            // Focus changes during teardown are not reported to the app.
            if (!destroying_) {
                app_.window_focus_changed(*handle_, LOWORD(wparam) != WA_INACTIVE);
            }
            break;
        case WM_SETTINGCHANGE:
            if (lparam != 0 && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) ==
                                   L"ImmersiveColorSet") {
                app_.theme_changed();
            }
            break;
        case WM_ERASEBKGND:
            // The erase is swallowed; WM_PAINT fills the whole area itself.
            return 1;
        case WM_PAINT: {
            // Seen before the page paints, and always without a web view.
            PAINTSTRUCT paint{};
            HDC dc = ::BeginPaint(hwnd_, &paint);
            const bool dark = app_.prefers_dark();
            HBRUSH brush = ::CreateSolidBrush(dark ? RGB(32, 32, 32) : RGB(255, 255, 255));
            ::FillRect(dc, &paint.rcPaint, brush);
            ::DeleteObject(brush);
            // Before the web view exists, the window shows its title centred on the background.
            if (!web_view_) {
                RECT client{};
                ::GetClientRect(hwnd_, &client);
                ::SetBkMode(dc, TRANSPARENT);
                ::SetTextColor(dc, dark ? RGB(230, 230, 230) : RGB(40, 40, 40));
                const std::wstring text = widen(config_.title);
                ::DrawTextW(dc, text.c_str(), -1, &client,
                            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            }
            ::EndPaint(hwnd_, &paint);
            return 0;
        }
        case WM_CLOSE:
            // The window is destroyed only when window_close_requested returns false.
            if (!app_.window_close_requested(*handle_)) {
                ::DestroyWindow(hwnd_);
            }
            return 0;
        case WM_DESTROY:
            // A quiet teardown has already detached everything, so it only gets the default
            // handling.
            if (!quiet_) {
                destroying_ = true;
                if (host_) {
                    host_->detach();
                }
                // The handle's HWND is cleared before the app hears of the destruction, so
                // exists() is already false in window_destroyed. window_ stays set until after
                // that callback.
                handle_->hwnd_ = nullptr;
                app_.window_destroyed(*handle_);
                handle_->window_ = nullptr;
                hwnd_ = nullptr;
                app_.forget(*this);  // deletes this window: nothing may follow
                return 0;
            }
            break;
        default:
            break;
    }
    return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace vessa::win32
