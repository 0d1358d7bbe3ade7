/*
 * Implements the shell's application hooks on Win32. App::build makes the process DPI-aware,
 * collects the UTF-16 command line, loads the WebView2 loader into the file-level app_loader, and
 * constructs Win32App with any load failure stored for later. Construction starts OLE, the main
 * queue, theme state, the app icon and the tray host. create_windows_impl makes the native
 * windows, then asks the loader for an environment whose completion handler gives each window its
 * web view. Start failures go through fail_start once; windows are deleted through the queue after
 * their window procedure returns, and tray icons are kept in a mutex-guarded list.
 */
#include "win32/win32_app.h"

#include <shlobj.h>
// After shlobj.h:
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "WebView2.h"
#include "platform/win32/win32_text.h"
#include "win32/com_handler.h"
#include "win32/icon.h"
#include "win32/main_queue.h"
#include "win32/menu_theme.h"
#include "win32/shell_window.h"
#include "win32/tray.h"
#include "win32/webview2_loader.h"

namespace vessa::win32 {
namespace {

// Exit status for start failures and for a failed GetMessageW in the message loop.
constexpr int kStartFailure = 101;

// Read only by App::build, so set_web_view_kind takes effect only when called before it.
WebViewKind chosen_kind = WebViewKind::WebView2;
// The loader checked by App::build, used by the application it builds.
std::shared_ptr<WebView2Loader> app_loader;

#ifdef NDEBUG
constexpr bool kDevTools = false;
#else
constexpr bool kDevTools = true;
#endif

// Gives nullopt when the lookup fails; the returned buffer is freed whether or not the call
// succeeded.
std::optional<std::filesystem::path> shell_folder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
        out = std::filesystem::path(path);
    }
    ::CoTaskMemFree(path);
    return out;
}

double system_scale() {
    const UINT dpi = ::GetDpiForSystem();
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

// On a failed GetMonitorInfoW the default facts come back unchanged. Pixels are divided by the
// system scale: a 1920-pixel-wide monitor at 1.5 reports 1280.
shell::MonitorFacts monitor_facts(HMONITOR monitor) {
    shell::MonitorFacts facts;
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info)) {
        return facts;
    }
    // Logical units are the system's: per-monitor factors come from the windows themselves.
    facts.scale = system_scale();
    const auto logical = [&](LONG pixels) {
        return static_cast<int>(std::lround(pixels / facts.scale));
    };
    facts.name = narrow(info.szDevice);
    facts.position = {logical(info.rcMonitor.left), logical(info.rcMonitor.top)};
    facts.size = {logical(info.rcMonitor.right - info.rcMonitor.left),
                  logical(info.rcMonitor.bottom - info.rcMonitor.top)};
    return facts;
}

// Start-up failures reach standard error; a program started without a console (from Explorer,
// at login) has none, and gets a message box with the same line instead.
void show_when_no_console(const Context& context, const std::string& message) {
    // A usable standard-error handle means the message was already written there, so no box is
    // shown.
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        return;
    }
    // The product name is lowercased in place for the "error while running" line; the box title
    // keeps the original case.
    std::wstring program = widen(context.product_name);
    ::CharLowerW(program.data());
    const std::wstring text = L"error while running " + program + L": " + widen(message);
    ::MessageBoxW(nullptr, text.c_str(), widen(context.product_name).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

void set_web_view_kind(WebViewKind kind) {
    chosen_kind = kind;
}

// OLE starts first because every COM object made afterwards needs the apartment; com_ records
// success so the destructor uninitializes only a successful start.
Win32App::Win32App(Builder builder, Context context, std::vector<std::string> args,
                   WebViewKind kind, std::optional<std::string> web_view_missing)
    : ShellApp(std::move(builder), std::move(context), std::move(args)),
      kind_(kind),
      web_view_missing_(std::move(web_view_missing)) {
    // Single-threaded apartment: the file dialogs, drag and drop and WebView2 need one.
    com_ = SUCCEEDED(::OleInitialize(nullptr));
    queue_ = MainQueue::create();
    dark_ = apps_use_dark_theme();
    follow_system_menu_theme();
    icon_ = icon_from_rgba(this->context().icon_rgba, this->context().icon_width,
                           this->context().icon_height);
    tray_host_ = std::make_unique<TrayHost>();
    tray_host_->on_theme_changed = [this] { theme_changed(); };
}

// Windows go first through shut_down, then the environment reference, tray host, icon, queue and
// loader; OLE is uninitialized last, after every COM object is released.
Win32App::~Win32App() {
    shut_down();
    if (environment_ != nullptr) {
        environment_->Release();
        environment_ = nullptr;
    }
    tray_host_.reset();
    if (icon_ != nullptr) {
        ::DestroyIcon(icon_);
    }
    queue_.reset();
    app_loader.reset();
    if (com_) {
        ::OleUninitialize();
    }
}

std::optional<std::filesystem::path> Win32App::known_folder(KnownFolder folder) const {
    switch (folder) {
        case KnownFolder::Config:
            return shell_folder(FOLDERID_RoamingAppData);
        case KnownFolder::Documents:
            return shell_folder(FOLDERID_Documents);
        case KnownFolder::Home:
            return shell_folder(FOLDERID_Profile);
    }
    // Reached only for a folder value outside the three handled cases.
    return std::nullopt;
}

// False when the queue is gone or refuses the task.
bool Win32App::post_impl(std::function<void()> task) {
    return queue_ && queue_->post(std::move(task));
}

bool Win32App::on_main_thread_impl() const {
    return queue_ && queue_->on_main_thread();
}

void Win32App::close_queue_impl() {
    queue_->close();
}

void Win32App::discard_queued_impl() {
    queue_->discard();
}

int Win32App::run_loop_impl() {
    MSG message{};
    BOOL got = 0;
    // GetMessageW returns 0 for WM_QUIT, whose wParam carries the code given to PostQuitMessage by
    // quit_loop_impl, and -1 on error, which maps to kStartFailure.
    while ((got = ::GetMessageW(&message, nullptr, 0, 0)) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return got == 0 ? static_cast<int>(message.wParam) : kStartFailure;
}

void Win32App::quit_loop_impl(int code) {
    ::PostQuitMessage(code);
}

void Win32App::create_windows_impl() {
    // A missing loader or runtime found by App::build ends the start here, before any window
    // exists.
    if (web_view_missing_) {
        // No window without its web view: the start fails before the setup hook shows one.
        fail_start(*web_view_missing_);
        return;
    }
    for (const auto& config : context().windows) {
        auto window = std::make_unique<ShellWindow>(*this, config, icon_);
        // A window whose native window could not be created is dropped and never registered.
        if (window->hwnd() == nullptr) {
            continue;
        }
        add_window(window->handle());
        windows_.push_back(std::move(window));
    }
    if (kind_ == WebViewKind::WebView2) {
        create_web_views();
    }
}

void Win32App::create_web_views() {
    if (!app_loader) {
        fail_start("the WebView2 loader is not loaded");
        return;
    }
    // The web view's profile (cache, storage) in the user's local application data, not beside
    // the executable, which may be read-only.
    auto local = shell_folder(FOLDERID_LocalAppData);
    // The profile path is LocalAppData, then the app identifier, then WebView2; the temporary
    // folder stands in when LocalAppData cannot be found.
    const std::filesystem::path data = (local ? *local : std::filesystem::temp_directory_path()) /
                                       widen(context().identifier) / L"WebView2";
    auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            // The environment can finish after shutdown has begun; it is then ignored and no web
            // views are made.
            if (shutting_down()) {
                return S_OK;
            }
            if (FAILED(result) || environment == nullptr) {
                fail_start("cannot create the WebView2 environment: " +
                           error_text(static_cast<DWORD>(result)));
                return S_OK;
            }
            // The handler's argument is only borrowed, so a reference is taken here and released
            // in the destructor.
            environment->AddRef();
            environment_ = environment;
            for (const auto& window : windows_) {
                window->create_web_view(environment_, kDevTools);
            }
            return S_OK;
        });
    // Returns at once; the handler above runs later on this thread's message loop, and a
    // synchronous failure is reported here instead.
    const HRESULT hr = app_loader->create_environment(data.wstring(), done.get());
    if (FAILED(hr)) {
        fail_start("cannot create the WebView2 environment: " + error_text(static_cast<DWORD>(hr)));
    }
}

void Win32App::fail_start(const std::string& message) {
    // failed_ keeps the report to one: a later failure, such as the environment callback after a
    // refused start, is ignored.
    if (failed_) {
        return;
    }
    failed_ = true;
    // A fatal-start hook set on the builder replaces the standard-error line; the message box
    // check still follows.
    if (const auto& report = builder().fatal_start_error()) {
        report(message);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
    }
    show_when_no_console(context(), message);
    // Windows are hidden so none stays on screen while the start is being abandoned.
    for (const auto& window : windows_) {
        window->hide();
    }
    exit(kStartFailure);
}

void Win32App::theme_changed() {
    dark_ = apps_use_dark_theme();
    follow_system_menu_theme();
    for (const auto& window : windows_) {
        if (!window->is_destroying()) {
            window->theme_changed(dark_);
        }
    }
}

// The window procedure that called this is still running on the window, so it cannot be deleted
// here. Ownership moves into a shared pointer captured by an empty posted task, which destroys the
// window when the task runs or is discarded. When posting fails, the window waits in graveyard_
// until destroy_windows_impl clears it.
void Win32App::forget(ShellWindow& window) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->get() == &window) {
            // Deleted after the window procedure that reported it has returned.
            std::shared_ptr<ShellWindow> gone(it->release());
            windows_.erase(it);
            if (!post_impl([gone] {})) {
                graveyard_.push_back(std::move(gone));
            }
            return;
        }
    }
}

void Win32App::destroy_windows_impl() {
    for (const auto& window : windows_) {
        // Windows are destroyed quietly before both lists are cleared, so the objects are freed
        // only after their native windows are gone.
        window->destroy_quietly();
    }
    windows_.clear();
    graveyard_.clear();
}

std::vector<shell::PageLink*> Win32App::pages_impl() {
    std::vector<shell::PageLink*> pages;
    for (const auto& window : windows_) {
        // Windows being destroyed and windows without a page are left out.
        if (!window->is_destroying()) {
            if (auto* page = window->page()) {
                pages.push_back(page);
            }
        }
    }
    return pages;
}

Result<std::shared_ptr<TrayIcon>> Win32App::create_tray_impl(TrayIconOptions options) {
    HICON icon = icon_from_rgba(options.icon_rgba, options.icon_width, options.icon_height);
    // An image that yields no icon handle is refused before the tray is made or registered.
    if (icon == nullptr) {
        return Err{"the tray icon " + options.id + " has no valid image"};
    }
    auto tray = std::make_shared<Win32TrayIcon>(*this, std::move(options), icon, tray_host_->hwnd(),
                                                queue_);
    tray_host_->add(tray);
    // No notification area yet (Explorer not running) is not a failure: TaskbarCreated adds the
    // icon once there is one.
    tray->add();
    // Only the list is locked; the tray was registered and shown before the lock was taken.
    std::lock_guard lock(trays_mutex_);
    trays_.push_back(tray);
    return std::shared_ptr<TrayIcon>(tray);
}

std::shared_ptr<TrayIcon> Win32App::find_tray_impl(std::string_view id) {
    std::lock_guard lock(trays_mutex_);
    for (const auto& tray : trays_) {
        // The first icon with this id that has not been removed; removed ones stay invisible to
        // lookups.
        if (tray->id() == id && !tray->removed()) {
            return tray;
        }
    }
    return nullptr;
}

void Win32App::remove_trays_impl() {
    std::vector<std::shared_ptr<Win32TrayIcon>> trays;
    {
        std::lock_guard lock(trays_mutex_);
        // The list is swapped out under the lock, so removal and the tray host calls run without
        // holding the mutex.
        trays.swap(trays_);
    }
    for (const auto& tray : trays) {
        tray->remove();
        tray_host_->remove(*tray);
    }
}

std::optional<shell::WindowFacts> Win32App::window_facts_impl(Window& window) {
    for (const auto& each : windows_) {
        // Matched by the shell's window handle; a window being destroyed reports no facts.
        if (each->handle().get() == &window && !each->is_destroying()) {
            return each->facts();
        }
    }
    return std::nullopt;
}

std::vector<shell::MonitorFacts> Win32App::monitors_impl() {
    std::vector<shell::MonitorFacts> monitors;
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            // The captureless lambda converts to the callback pointer, and the vector's address
            // travels through the LPARAM.
            reinterpret_cast<std::vector<shell::MonitorFacts>*>(data)->push_back(
                monitor_facts(monitor));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

std::optional<shell::MonitorFacts> Win32App::primary_monitor_impl() {
    // The point (0,0) lies on the primary monitor, and MONITOR_DEFAULTTOPRIMARY returns it anyway.
    HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (monitor == nullptr) {
        return std::nullopt;
    }
    return monitor_facts(monitor);
}

std::optional<shell::MonitorFacts> Win32App::monitor_at_impl(shell::Point point) {
    const double scale = system_scale();
    // Logical units become pixels: (1000, 500) at scale 1.5 is (1500, 750); a point on no monitor
    // gives nullopt.
    HMONITOR monitor = ::MonitorFromPoint(POINT{static_cast<LONG>(std::lround(point.x * scale)),
                                                static_cast<LONG>(std::lround(point.y * scale))},
                                          MONITOR_DEFAULTTONULL);
    if (monitor == nullptr) {
        return std::nullopt;
    }
    return monitor_facts(monitor);
}

shell::Point Win32App::cursor_position_impl() {
    POINT at{};
    ::GetCursorPos(&at);
    const double scale = system_scale();
    // Pixels become logical units: (1500, 750) at scale 1.5 is (1000, 500).
    return {static_cast<int>(std::lround(at.x / scale)),
            static_cast<int>(std::lround(at.y / scale))};
}

std::string Win32App::shell_version_impl() const {
    // Reports the runtime version only when a loader was loaded.
    return app_loader ? "vessa win32 WebView2 " + app_loader->runtime_version() : "vessa win32";
}

}  // namespace vessa::win32

namespace vessa {

Result<std::unique_ptr<App>> App::build(Builder builder, Context context, int& /*argc*/,
                                        char** /*argv*/) {
    // Per-monitor (v2) DPI awareness: the window scales itself when it moves between screens.
    if (!::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
        ::SetProcessDPIAware();
    }
    // The arguments as the system has them (UTF-16), not the C runtime's ANSI ones.
    std::vector<std::string> args;
    int count = 0;
    // If the conversion fails, args stays empty; the returned array must be freed with LocalFree.
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) {
            args.push_back(win32::narrow(wide[i]));
        }
        ::LocalFree(wide);
    }
    // A missing loader or runtime is reported once the services have started, so that a second
    // launch still hands over to the running instance first.
    std::optional<std::string> missing;
    // Only the WebView2 kind loads the loader; its failure text goes to the app, which reports it
    // in create_windows_impl.
    if (win32::chosen_kind == win32::WebViewKind::WebView2) {
        auto loader = win32::WebView2Loader::load();
        if (loader) {
            win32::app_loader = std::move(loader.value());
        } else {
            missing = loader.error();
        }
    }
    return std::unique_ptr<App>(new win32::Win32App(std::move(builder), std::move(context),
                                                    std::move(args), win32::chosen_kind,
                                                    std::move(missing)));
}

}  // namespace vessa
