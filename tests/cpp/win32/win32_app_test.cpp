// The Win32 backend's native parts with no web view (WebView2 does not run under Wine): the main
// window's styles and show/hide/restore, the tray icon and its menu as the tray base builds it,
// Quit through the quit hook, start at login through the Run key, and the hand-over between two
// programs.
#include <gtest/gtest.h>
#include <quillmere_context.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/win32/run_key_autostart.h"
#include "process_runner.h"
#include "test_files.h"
#include "vessa/app.h"
#include "vessa_tray_base/plugins.h"
#include "vessa_tray_base/setup.h"
#include "vessa_tray_base/tray.h"
#include "vessa_tray_base/tray_base_state.h"
#include "vessa_tray_base/window.h"
#include "win32/shell_window.h"
#include "win32/tray.h"
#include "win32/web_view_kind.h"

namespace {

namespace tb = vessa::tray_base;
using namespace std::chrono_literals;

// A test identifier of its own: the single-instance names and the Run key value differ from
// the program's.
constexpr const char* kIdentifier = "org.example.quillmere.win32-test";

std::wstring run_key_value(const std::string& name) {
    wchar_t value[2048] = {};
    DWORD size = sizeof value;
    const std::wstring wide(name.begin(), name.end());
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                       wide.c_str(), RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
        return L"";
    }
    return value;
}

struct MenuEntry {
    std::string id;  // empty: separator
    std::wstring label;
    bool checked = false;
    bool enabled = true;
};

std::vector<MenuEntry> read_menu(const vessa::win32::Win32TrayIcon& tray,
                                 const std::vector<std::string>& ids) {
    std::vector<MenuEntry> entries;
    HMENU menu = tray.native_menu();
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        wchar_t text[256] = {};
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 255;
        ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        MenuEntry entry;
        if ((info.fType & MFT_SEPARATOR) == 0) {
            for (const auto& id : ids) {
                if (tray.command_of(id) == info.wID) {
                    entry.id = id;
                }
            }
            entry.label = text;
            entry.checked = (info.fState & MFS_CHECKED) != 0;
            entry.enabled = (info.fState & MFS_DISABLED) == 0;
        }
        entries.push_back(entry);
    }
    return entries;
}

bool operator==(const MenuEntry& a, const MenuEntry& b) {
    return a.id == b.id && a.label == b.label && a.checked == b.checked && a.enabled == b.enabled;
}

void PrintTo(const MenuEntry& e, std::ostream* out) {
    *out << "{" << e.id << ", checked " << e.checked << ", enabled " << e.enabled << "}";
}

// Runs the application as the program does (tray base services and set-up, no web view) with
// `steps` run one after another on the event loop, each once the work queued by the one before
// has run. Returns what `run` returned.
class AppRun {
  public:
    explicit AppRun(std::vector<std::function<void(vessa::AppHandle&)>> steps)
        : steps_(std::move(steps)) {}

    vessa::Result<int> run() {
        vessa::win32::set_web_view_kind(vessa::win32::WebViewKind::None);
        vessa::Builder builder;
        tb::install_plugins(builder);
        builder.on_window_event(tb::on_window_event);
        builder.setup([this](vessa::AppHandle& app) -> vessa::Result<vessa::Done> {
            tb::TrayBaseConfig config;
            config.app_name = "Quillmere";
            config.settings_file = "quillmere-settings.json";
            if (auto done = tb::setup(app, config, settings_.path()); !done) {
                return done;
            }
            if (auto done = tb::create_tray(app, std::nullopt); !done) {
                return done;
            }
            tb::apply_window_settings(app);
            tb::style_main_window(app);
            tb::set_quit_hook(app, std::make_shared<const tb::QuitHook>(
                                       [this](vessa::AppHandle&) { hook_ran = true; }));
            next(app);
            return vessa::Done{};
        });
        vessa::Context context = quillmere_context();
        context.identifier = kIdentifier;
        int argc = 1;
        char name[] = "win32_tests";
        char* argv[] = {name, nullptr};
        auto app = vessa::App::build(std::move(builder), std::move(context), argc, argv);
        if (!app) {
            return vessa::Err{app.error()};
        }
        return app.value()->run();
    }

    std::atomic<bool> hook_ran{false};

  private:
    void next(vessa::AppHandle& app) {
        app.run_on_main_thread([this, &app] {
            if (index_ < steps_.size()) {
                steps_[index_++](app);
                next(app);
            }
        });
    }

    quillmere::testing::TempDir settings_{"win32-settings"};
    std::vector<std::function<void(vessa::AppHandle&)>> steps_;
    std::size_t index_ = 0;
};

HWND main_hwnd(vessa::AppHandle& app) {
    auto window = std::dynamic_pointer_cast<vessa::win32::Win32Window>(app.window("main"));
    return window ? window->hwnd() : nullptr;
}

std::shared_ptr<vessa::win32::Win32TrayIcon> main_tray(vessa::AppHandle& app) {
    return std::dynamic_pointer_cast<vessa::win32::Win32TrayIcon>(app.tray_by_id("main-tray"));
}

// A top-level window of the class `type` made by process `pid`, or null.
HWND window_of(DWORD pid, const wchar_t* type) {
    struct Search {
        DWORD pid;
        const wchar_t* type;
        HWND found;
    } search{pid, type, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[64] = {};
            ::GetClassNameW(hwnd, name, 64);
            if (owner == s->pid && std::wstring_view(name) == s->type) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void click_menu(vessa::AppHandle& app, const std::string& id) {
    auto tray = main_tray(app);
    ASSERT_TRUE(tray);
    const UINT command = tray->command_of(id);
    ASSERT_NE(command, 0U) << id;
    HWND host = window_of(::GetCurrentProcessId(), L"VessaTrayHost");
    ASSERT_NE(host, nullptr);
    // What choosing the entry in the popup menu sends to its owner.
    ::SendMessageW(host, WM_COMMAND, MAKEWPARAM(command, 0), 0);
}

TEST(Win32Window, StylesFollowTheWindowOperations) {
    AppRun run({
        [](vessa::AppHandle& app) {
            HWND hwnd = main_hwnd(app);
            ASSERT_NE(hwnd, nullptr);
            auto window = app.window("main");
            // Frameless after the set-up: the client area reaches the window's top edge; the
            // side and bottom resize borders stay around it, as wide as the frame's.
            RECT frame{};
            RECT client{};
            POINT origin{0, 0};
            ::GetWindowRect(hwnd, &frame);
            ::GetClientRect(hwnd, &client);
            ::ClientToScreen(hwnd, &origin);
            EXPECT_FALSE(window->is_decorated());
            EXPECT_EQ(origin.y, frame.top);
            const LONG side = origin.x - frame.left;
            EXPECT_GT(side, 0);
            EXPECT_EQ(frame.right - (origin.x + client.right), side);
            EXPECT_EQ(frame.bottom - (origin.y + client.bottom), side);
            window->set_decorations(true);
            ::GetWindowRect(hwnd, &frame);
            ::GetClientRect(hwnd, &client);
            origin = {0, 0};
            ::ClientToScreen(hwnd, &origin);
            EXPECT_GT(origin.y - frame.top, side);  // the caption is back
            window->set_decorations(false);

            for (const bool on : {true, false, true, false}) {
                window->set_always_on_top(on);
                EXPECT_EQ((::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, on);
                EXPECT_EQ(window->is_always_on_top(), on);
            }

            struct Opacity {
                double opacity;
                bool layered;
                BYTE alpha;
            };
            for (const auto& c :
                 {Opacity{0.35, true, 89}, Opacity{0.94, true, 240}, Opacity{1.0, false, 0},
                  Opacity{0.5, true, 128}, Opacity{1.0, false, 0}}) {
                SCOPED_TRACE(c.opacity);
                tb::apply_opacity(app, c.opacity);
                const bool layered = (::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
                EXPECT_EQ(layered, c.layered);
                if (c.layered) {
                    BYTE alpha = 0;
                    DWORD flags = 0;
                    ASSERT_TRUE(::GetLayeredWindowAttributes(hwnd, nullptr, &alpha, &flags));
                    EXPECT_EQ(alpha, c.alpha);
                    EXPECT_EQ(flags & LWA_ALPHA, static_cast<DWORD>(LWA_ALPHA));
                }
            }
        },
        [](vessa::AppHandle& app) {
            HWND hwnd = main_hwnd(app);
            auto window = app.window("main");
            window->show();
            EXPECT_TRUE(::IsWindowVisible(hwnd));
            window->minimize();
            EXPECT_TRUE(::IsIconic(hwnd));
            window->unminimize();
            EXPECT_FALSE(::IsIconic(hwnd));
            window->hide();
            EXPECT_FALSE(::IsWindowVisible(hwnd));
            // A close request hides the main window (the tray base keeps it): next step.
            window->show();
            window->close();
        },
        [](vessa::AppHandle& app) {
            HWND hwnd = main_hwnd(app);
            EXPECT_TRUE(::IsWindow(hwnd));
            EXPECT_FALSE(::IsWindowVisible(hwnd));
            // Minimised and hidden: the tray base's show restores it.
            auto window = app.window("main");
            window->minimize();
            window->hide();
            tb::show_main_window(app);
        },
        [](vessa::AppHandle& app) {
            HWND hwnd = main_hwnd(app);
            EXPECT_TRUE(::IsWindowVisible(hwnd));
            EXPECT_FALSE(::IsIconic(hwnd));
            // Shown with always-on-top off: not topmost afterwards.
            EXPECT_EQ(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
            app.exit(0);
        },
    });
    auto code = run.run();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code.value(), 0);
}

// What the frameless window answers to WM_NCHITTEST at a point of the screen.
LRESULT hit(HWND hwnd, LONG x, LONG y) {
    return ::SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(x, y));
}

TEST(Win32Window, AFramelessWindowResizesFromItsEdgesAndCornersUnlessMaximised) {
    AppRun run({
        [](vessa::AppHandle& app) {
            HWND hwnd = main_hwnd(app);
            ASSERT_NE(hwnd, nullptr);
            app.window("main")->show();
            RECT frame{};
            RECT client{};
            POINT origin{0, 0};
            ::GetWindowRect(hwnd, &frame);
            ::GetClientRect(hwnd, &client);
            ::ClientToScreen(hwnd, &origin);
            const LONG mid_x = (frame.left + frame.right) / 2;
            const LONG mid_y = (frame.top + frame.bottom) / 2;
            const LONG right = origin.x + client.right - 1;  // the client area's last column
            struct Case {
                const char* where;
                LONG x;
                LONG y;
                LRESULT expected;
            };
            for (const auto& c : {
                     Case{"middle", mid_x, mid_y, HTCLIENT},
                     Case{"below the top band", mid_x, frame.top + 24, HTCLIENT},
                     Case{"top edge", mid_x, frame.top, HTTOP},
                     Case{"top edge, left end", origin.x, frame.top, HTTOPLEFT},
                     Case{"top edge, right end", right, frame.top, HTTOPRIGHT},
                     Case{"left border", frame.left, mid_y, HTLEFT},
                     Case{"right border", frame.right - 1, mid_y, HTRIGHT},
                     Case{"bottom border", mid_x, frame.bottom - 1, HTBOTTOM},
                     Case{"bottom left corner", frame.left, frame.bottom - 1, HTBOTTOMLEFT},
                     Case{"bottom right corner", frame.right - 1, frame.bottom - 1, HTBOTTOMRIGHT},
                 }) {
                EXPECT_EQ(hit(hwnd, c.x, c.y), c.expected) << c.where;
            }
            app.window("main")->maximize();
        },
        [](vessa::AppHandle& app) {
            HWND hwnd = main_hwnd(app);
            ASSERT_TRUE(app.window("main")->is_maximized());
            // Maximised: no resize border, the top row is the page's.
            RECT frame{};
            ::GetWindowRect(hwnd, &frame);
            POINT origin{0, 0};
            ::ClientToScreen(hwnd, &origin);
            EXPECT_EQ(hit(hwnd, origin.x + 40, origin.y), HTCLIENT);
            app.window("main")->unmaximize();
        },
        [](vessa::AppHandle& app) {
            HWND hwnd = main_hwnd(app);
            EXPECT_FALSE(app.window("main")->is_maximized());
            RECT frame{};
            ::GetWindowRect(hwnd, &frame);
            EXPECT_EQ(hit(hwnd, (frame.left + frame.right) / 2, frame.top), HTTOP);
            // With the system's frame, the system's own hit test: a caption below the top.
            app.window("main")->set_decorations(true);
            ::GetWindowRect(hwnd, &frame);
            const LRESULT caption = hit(hwnd, (frame.left + frame.right) / 2, frame.top + 12);
            EXPECT_NE(caption, HTCLIENT);
            EXPECT_NE(caption, HTTOP);
            app.exit(0);
        },
    });
    auto code = run.run();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code.value(), 0);
}

TEST(Win32Tray, MenuHasTheTrayBasesEntriesAndFollowsTheSettings) {
    const std::vector<std::string> ids = {
        "show", "hide", "always-on-top", "start-minimised", "check-updates", "version", "quit"};
    const std::wstring version = L"Version " + std::wstring(quillmere_context().version.begin(),
                                                            quillmere_context().version.end());
    const auto expected = [&](bool on_top, bool minimised) {
        return std::vector<MenuEntry>{
            {"show", L"Show Quillmere"},
            {"hide", L"Hide Quillmere"},
            {},
            {"always-on-top", L"Always on Top", on_top},
            {"start-minimised", L"Start Minimised", minimised},
            {},
            {"check-updates", L"Check for Updates"},
            {"version", version, false, false},
            {"quit", L"Quit"},
        };
    };
    const std::string exe_marker = "win32_tests";
    AppRun run({
        [&](vessa::AppHandle& app) {
            auto tray = main_tray(app);
            ASSERT_TRUE(tray);
            EXPECT_TRUE(tray->is_visible());
            EXPECT_EQ(read_menu(*tray, ids), expected(false, false));
            EXPECT_EQ(run_key_value(kIdentifier), L"");
            click_menu(app, "always-on-top");
        },
        [&](vessa::AppHandle& app) {
            EXPECT_EQ(read_menu(*main_tray(app), ids), expected(true, false));
            EXPECT_NE(::GetWindowLongPtrW(main_hwnd(app), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
            // Start Minimised on: the program is registered to start at login.
            click_menu(app, "start-minimised");
        },
        [&](vessa::AppHandle& app) {
            EXPECT_EQ(read_menu(*main_tray(app), ids), expected(true, true));
            const std::wstring entry = run_key_value(kIdentifier);
            EXPECT_NE(entry.find(L"win32_tests.exe\""), std::wstring::npos);
            EXPECT_EQ(entry.front(), L'"');
            // Off again: the entry goes and the window comes up.
            ::ShowWindow(main_hwnd(app), SW_HIDE);
            click_menu(app, "start-minimised");
        },
        [&](vessa::AppHandle& app) {
            EXPECT_EQ(read_menu(*main_tray(app), ids), expected(true, false));
            EXPECT_EQ(run_key_value(kIdentifier), L"");
            EXPECT_TRUE(::IsWindowVisible(main_hwnd(app)));
            click_menu(app, "always-on-top");
            // The greyed Version entry cannot be chosen, whoever sends its command.
            click_menu(app, "version");
            app.exit(0);
        },
    });
    auto code = run.run();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code.value(), 0);
}

TEST(Win32Tray, LeftClickShowsTheWindowAndExplorersRestartAddsTheIconAgain) {
    AppRun run({
        [](vessa::AppHandle& app) { tb::hide_main_window(app); },
        [](vessa::AppHandle& app) {
            EXPECT_FALSE(::IsWindowVisible(main_hwnd(app)));
            auto tray = main_tray(app);
            HWND host = window_of(::GetCurrentProcessId(), L"VessaTrayHost");
            ASSERT_NE(host, nullptr);
            // A right click reports no show; a left click (on release) shows the window.
            ::SendMessageW(host, vessa::win32::Win32TrayIcon::kCallbackMessage, 0,
                           MAKELPARAM(WM_RBUTTONUP, tray->uid()));
            ::SendMessageW(host, vessa::win32::Win32TrayIcon::kCallbackMessage, 0,
                           MAKELPARAM(WM_LBUTTONUP, tray->uid()));
        },
        [](vessa::AppHandle& app) {
            EXPECT_TRUE(::IsWindowVisible(main_hwnd(app)));
            auto tray = main_tray(app);
            HWND host = window_of(::GetCurrentProcessId(), L"VessaTrayHost");
            // Explorer restarted: its icons are gone until the programs add them again.
            NOTIFYICONDATAW icon{};
            icon.cbSize = sizeof icon;
            icon.hWnd = host;
            icon.uID = tray->uid();
            const bool had_icon = ::Shell_NotifyIconW(NIM_DELETE, &icon) != FALSE;
            EXPECT_EQ(had_icon, tray->added());
            ::SendMessageW(host, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
            if (had_icon) {
                icon.uFlags = NIF_TIP;
                EXPECT_TRUE(::Shell_NotifyIconW(NIM_MODIFY, &icon));
            }
            app.exit(0);
        },
    });
    auto code = run.run();
    ASSERT_TRUE(code) << code.error();
}

TEST(Win32Tray, QuitEndsTheProgramThroughTheQuitHook) {
    std::atomic<bool> window_gone{false};
    AppRun* self = nullptr;
    AppRun run({
        [&](vessa::AppHandle& app) {
            EXPECT_FALSE(self->hook_ran);
            click_menu(app, "quit");
        },
    });
    self = &run;
    const auto started = std::chrono::steady_clock::now();
    auto code = run.run();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code.value(), 0);
    EXPECT_TRUE(run.hook_ran);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // The window and the tray host are gone with the application.
    EXPECT_EQ(window_of(::GetCurrentProcessId(), L"VessaWindow"), nullptr);
    EXPECT_EQ(window_of(::GetCurrentProcessId(), L"VessaTrayHost"), nullptr);
    (void)window_gone;
}

// --- Two programs ---

template <class Condition>
bool wait_for(Condition condition, std::chrono::seconds limit = 90s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

TEST(Win32Programs, ASecondLaunchHandsOverToTheRunningInstance) {
    // The first instance has no web view (none runs here); the second is the real program, which
    // hands over before it would need one.
    quillmere::testing::RunningProgram first({QUILLMERE_NULL_WEBVIEW_EXE, "--start-minimised"});
    ASSERT_EQ(first.start_error(), "");
    const auto pid = static_cast<DWORD>(first.pid());
    HWND window = nullptr;
    ASSERT_TRUE(wait_for([&] { return (window = window_of(pid, L"VessaWindow")) != nullptr; }))
        << first.err();
    ASSERT_TRUE(wait_for([&] { return window_of(pid, L"VessaTrayHost") != nullptr; }));
    EXPECT_FALSE(::IsWindowVisible(window));

    quillmere::testing::RunningProgram second({QUILLMERE_EXE});
    EXPECT_EQ(second.wait(), 0) << second.err();
    EXPECT_TRUE(wait_for([&] { return ::IsWindowVisible(window) != FALSE; }));
    EXPECT_TRUE(::IsWindow(window));
}

TEST(Win32Programs, AMissingWebView2RuntimeEndsTheStartWithStatus101) {
    quillmere::testing::RunningProgram program({QUILLMERE_EXE});
    EXPECT_EQ(program.wait(), 101);
    EXPECT_EQ(program.err().rfind("error while running quillmere: ", 0), 0U) << program.err();
    EXPECT_NE(program.err().find("WebView2"), std::string::npos) << program.err();
    EXPECT_EQ(program.out(), "");
}

}  // namespace

namespace {

// Starts `command` as cmd.exe starts a program: no standard handles of its own, this process's
// console to attach to. Returns its exit status.
DWORD run_in_console(const std::wstring& command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // all three null: nothing redirected
    PROCESS_INFORMATION process{};
    std::wstring line = command;
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return 9999;
    }
    ::WaitForSingleObject(process.hProcess, 120000);
    DWORD status = 9999;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return status;
}

std::wstring quoted(const std::string& path) {
    return L"\"" + std::filesystem::path(vessa::path_from_utf8(path)).wstring() + L"\"";
}

TEST(Win32Programs, TheCommandLineRunsWithoutStandardHandlesFromAConsole) {
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole());
    const std::wstring exe = quoted(QUILLMERE_EXE);
    EXPECT_EQ(run_in_console(exe + L" --version"), 0U);
    quillmere::testing::TempDir out("win32-console");
    const std::string pdf = std::string(QUILLMERE_FIXTURE_DIR) + "/one-page.pdf";
    EXPECT_EQ(run_in_console(exe + L" convert -o " + quoted(vessa::path_to_utf8(out.path())) +
                             L" " + quoted(pdf)),
              0U);
    EXPECT_NE(run_in_console(exe + L" convert " + quoted(pdf + ".missing")), 0U);
    ::FreeConsole();
    // WORKAROUND: under Wine the lines do not reach this console (the child has the console
    // already, AttachConsole answers ERROR_ACCESS_DENIED, and what it writes through the
    // reopened streams is not shown); they are checked on Windows by hand (docs/windows.md) and
    // through cmd /c in scripts/test-windows.sh. The statuses and the written file are checked
    // here.
    EXPECT_TRUE(std::filesystem::exists(out.path() / "one-page.txt"));
}

}  // namespace
