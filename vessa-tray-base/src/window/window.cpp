#include "vessa_tray_base/window.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "support.h"
#include "vessa/autostart.h"
#include "vessa/single_instance.h"
#include "vessa/thread.h"
#include "vessa_tray_base/tray.h"

namespace vessa::tray_base {
namespace {

using namespace std::chrono_literals;
using detail::on_event_loop;
using detail::read_setting;

constexpr const char* kDefaultMainLabel = "main";
constexpr const char* kStyledWindowLabel = "main";
// The show routine waits this long, five times, for a window that is still being created.
constexpr auto kLookupRetry = 10ms;
constexpr int kLookupRetries = 5;
// WORKAROUND: when the start-up watchdog (start_watchdog) looks again whether the window came up.
// One early look for the common case, then two wider ones for a first page load that is slow (a
// loaded machine, software drawing): 1.75 s in all, after which a window that still did not come
// up is left to the tray icon. Goes with the watchdog.
constexpr std::chrono::milliseconds kWatchdogDelays[] = {150ms, 400ms, 1200ms};

std::string main_label(vessa::AppHandle& app) {
    auto state = app.try_state<TrayBaseState>();
    return state ? state->main_window_label : kDefaultMainLabel;
}

bool start_minimised_setting(vessa::AppHandle& app) {
    return read_setting(
        app, [](const PersistedSettings& s) { return s.startMinimised; }, false);
}

// Starting hidden needs a tray icon to bring the window back: without a notification area the
// window is shown whatever the switch or the setting say.
bool start_hidden(vessa::AppHandle& app) {
    return (started_minimised(app) || start_minimised_setting(app)) &&
           app.notification_area_available();
}

bool quitting(vessa::AppHandle& app) {
    auto flag = app.try_state<QuitFlag>();
    return flag && flag->value.load();
}

double visible_range(double opacity) {
    return std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0;
}

// The native half of `apply_opacity`: true when the platform made the window translucent.
bool native_opacity(vessa::Window& window, double opacity) {
    return window.set_opacity(visible_range(opacity));
}

void apply_opacity_here(vessa::AppHandle& app, double opacity) {
    const double x = visible_range(opacity);
    auto window = main_window(app);
    if (!window) {
        return;
    }
    if (native_opacity(*window, x)) {
        window->eval(kClearPageOpacityScript);
    } else {
        window->eval(page_opacity_script(x));
    }
}

void show_routine(vessa::AppHandle& app) {
    auto window = main_window(app);
    for (int i = 0; !window && i < kLookupRetries; ++i) {
        std::this_thread::sleep_for(kLookupRetry);
        window = main_window(app);
    }
    if (!window) {
        return;
    }
    const bool on_top = read_setting(
        app, [](const PersistedSettings& s) { return s.alwaysOnTop; }, false);
    window->unminimize();
    window->show();
    if (!on_top) {
        // Briefly above everything: brings the window in front where a plain focus request is
        // refused.
        window->set_always_on_top(true);
        window->set_focus();
        window->set_always_on_top(false);
    } else {
        window->set_focus();
    }
    if (auto state = app.try_state<TrayBaseState>()) {
        const double opacity = state->settings->with([](const auto& s) { return s.opacity; });
        native_opacity(*window, opacity);
    }
    auto flags = window_flags(app);
    flags->window_visible = true;
    flags->window_shown_once = true;
}

void hide_routine(vessa::AppHandle& app) {
    auto window = main_window(app);
    if (!window) {
        return;
    }
    window->hide();
    window_flags(app)->window_visible = false;
}

// WORKAROUND: the web engine can swallow the first show of a window whose page is still being
// set up; the watchdog shows it again. Owned by the application, so it ends with it. It can go
// once every window backend is known to honour a show however early in the page's set-up it
// comes: the app tests that start the window (shown and minimised) passing on each backend with
// the watchdog switched off tell.
void start_watchdog(vessa::AppHandle& app) {
    auto flags = window_flags(app);
    // Asked here, on the event-loop thread, not on the watchdog's.
    const bool tray_possible = app.notification_area_available();
    (void)app.spawn_owned(
        "show-watchdog", [&app, flags, tray_possible](const std::stop_token& stop) {
            for (const auto delay : kWatchdogDelays) {
                if (!vessa::sleep_unless_stopped(delay, stop)) {
                    return;
                }
                const bool hidden_wanted = started_minimised(app) || start_minimised_setting(app);
                if (flags->window_visible || flags->window_shown_once ||
                    (hidden_wanted && tray_possible) || quitting(app)) {
                    return;
                }
                show_main_window(app);
            }
        });
}

void final_quit_step(vessa::AppHandle& app) {
    if (auto window = main_window(app)) {
        window->destroy();
    }
    if (auto tray = app.tray_by_id(kTrayId)) {
        tray->set_visible(false);
    }
    app.exit(0);
}

}  // namespace

std::shared_ptr<WindowFlags> window_flags(vessa::AppHandle& app) {
    if (auto flags = app.try_state<WindowFlags>()) {
        return flags;
    }
    app.manage(std::make_shared<WindowFlags>());  // keeps one created meanwhile
    return app.try_state<WindowFlags>();
}

bool started_minimised(vessa::AppHandle& app) {
    const auto& args = app.args();
    return std::find(args.begin(), args.end(), kStartMinimisedArg) != args.end();
}

std::shared_ptr<vessa::Window> main_window(vessa::AppHandle& app) {
    if (auto window = app.window(main_label(app))) {
        return window;
    }
    auto all = app.windows();
    return all.empty() ? nullptr : all.front();
}

void show_main_window(vessa::AppHandle& app) {
    on_event_loop(app, [&app] { show_routine(app); });
}

void hide_main_window(vessa::AppHandle& app) {
    on_event_loop(app, [&app] { hide_routine(app); });
}

void set_always_on_top(vessa::AppHandle& app, bool on) {
    if (auto window = main_window(app)) {
        window->set_always_on_top(on);
    }
}

std::string page_opacity_script(double opacity) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, visible_range(opacity));
    return "document.documentElement.style.opacity = '" + std::string(digits, written.ptr) + "';";
}

void apply_opacity(vessa::AppHandle& app, double opacity) {
    // Native translucency is set on the event-loop thread only.
    if (app.is_main_thread()) {
        apply_opacity_here(app, opacity);
    } else {
        on_event_loop(app, [&app, opacity] { apply_opacity_here(app, opacity); });
    }
}

void style_main_window(vessa::AppHandle& app) {
    if (auto window = app.window(kStyledWindowLabel)) {
        window->set_decorations(false);
        window->set_shadow(true);
    }
}

void apply_window_settings(vessa::AppHandle& app) {
    auto state = app.try_state<TrayBaseState>();
    double opacity = 1.0;
    bool on_top = false;
    if (state) {
        state->settings->with([&](const PersistedSettings& s) {
            opacity = s.opacity;
            on_top = s.alwaysOnTop;
        });
    }
    set_always_on_top(app, on_top);
    apply_opacity(app, opacity);

    // The one start-up show.
    if (window_flags(app)->startup_show_done.exchange(true)) {
        return;
    }
    if (start_hidden(app)) {
        return;
    }
    if (!state || state->show_on_start) {
        on_event_loop(app, [&app] { show_routine(app); });
        start_watchdog(app);
    }
}

void on_page_load(vessa::AppHandle& app, vessa::Window& window,
                  const vessa::PageLoadEvent& /*event*/) {
    if (window.label() != main_label(app)) {
        return;
    }
    auto state = app.try_state<TrayBaseState>();
    // A new document has no page-level opacity: apply the setting again.
    if (state) {
        apply_opacity(app, state->settings->with([](const auto& s) { return s.opacity; }));
    }
    if (start_hidden(app)) {
        return;
    }
    if ((!state || state->show_on_start) && !window_flags(app)->window_shown_once) {
        show_main_window(app);
    }
}

void on_window_event(vessa::AppHandle& app, vessa::Window& window, vessa::WindowEvent& event) {
    switch (event.kind()) {
        case vessa::WindowEvent::Kind::CloseRequested:
            if (quitting(app) || window.label() != main_label(app)) {
                return;
            }
            event.prevent_close();
            // Hidden, the window could only come back through a tray icon: with no notification
            // area to show one, closing it quits.
            if (!app.notification_area_available()) {
                quit(app);
                return;
            }
            on_event_loop(app, [&app] { hide_routine(app); });
            return;
        case vessa::WindowEvent::Kind::Focused:
            if (window.label() == main_label(app)) {
                window_flags(app)->window_visible = event.has_focus();
            }
            return;
        case vessa::WindowEvent::Kind::Destroyed:
            return;
    }
}

void sync_autostart(vessa::AppHandle& app) {
    auto state = app.try_state<TrayBaseState>();
    if (!state) {
        return;
    }
    const bool on = state->settings->with([](const auto& s) { return s.startMinimised; });
    auto autostart = app.service_as<vessa::Autostart>("autostart");
    if (!autostart) {
        return;
    }
    (void)(on ? autostart->enable() : autostart->disable());  // a refusal is dropped
}

void set_quit_hook(vessa::AppHandle& app, std::shared_ptr<const QuitHook> hook) {
    if (auto state = app.try_state<TrayBaseState>()) {
        state->quit_hook.with([&](auto& slot) { slot = std::move(hook); });
    }
}

void run_quit_hook(vessa::AppHandle& app, bool take) {
    auto state = app.try_state<TrayBaseState>();
    if (!state) {
        return;
    }
    std::shared_ptr<const QuitHook> hook = state->quit_hook.with(
        [take](auto& slot) { return take ? std::exchange(slot, nullptr) : slot; });
    if (!hook || !*hook) {
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto started = vessa::spawn_detached("before-quit", [&app, hook, done] {
        try {
            (*hook)(app);
        } catch (...) {
        }
        done->set_value();
    });
    if (started) {
        finished.wait_for(kQuitHookLimit);
    }
}

void quit(vessa::AppHandle& app) {
    if (auto flag = app.try_state<QuitFlag>()) {
        flag->value = true;
    }
    // Later launches no longer come here but wait for this process to end and then start anew:
    // what they bring would be lost with the window.
    on_event_loop(app, [&app] {
        if (auto instance = app.service_as<vessa::SingleInstance>("single-instance")) {
            instance->stop_listening();
        }
    });
    auto sequence = [&app] {
        run_quit_hook(app, true);
        on_event_loop(app, [&app] { final_quit_step(app); });
    };
    if (!app.spawn_owned("quit", [sequence](const std::stop_token&) { sequence(); })) {
        sequence();
    }
}

}  // namespace vessa::tray_base
