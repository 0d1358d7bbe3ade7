#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "vessa/app_handle.h"
#include "vessa/single_instance.h"
#include "vessa/window.h"
#include "vessa_tray_base/tray_base_state.h"

// The window behaviour of a tray tool: one main window that is shown from the tray, hidden
// instead of closed, optionally translucent and above other windows, shown once at start-up
// unless the program starts minimised, and a quit sequence that lets the application stop its
// own work first. No operation here reports a failure: a missing window or a refused platform
// call is dropped.
namespace vessa::tray_base {

// The command-line switch that keeps the main window hidden at start-up (where a notification
// area can show the tray icon).
inline constexpr const char* kStartMinimisedArg = "--start-minimised";

// The command-line switch that asks the running instance to quit.
inline constexpr const char* kQuitArg = "--quit";

// How long `run_quit_hook` waits for the application's quit hook.
inline constexpr std::chrono::seconds kQuitHookLimit{5};

// The application's part of a later launch of the program (its arguments and working folder):
// managed by the application when it wants them; the tray base runs it on the event-loop thread
// after it has shown the main window.
struct SecondLaunchHook {
    std::function<void(vessa::AppHandle&, const vessa::SecondLaunch&)> run;
};

// Process-wide flags of the window behaviour, managed by `install_plugins` (created on first use
// when it was not).
struct WindowFlags {
    std::atomic<bool> window_visible{false};     // shown (or focused) last
    std::atomic<bool> window_shown_once{false};  // the show routine has completed once
    std::atomic<bool> startup_show_done{false};  // the start-up show has been claimed
};

std::shared_ptr<WindowFlags> window_flags(vessa::AppHandle& app);

// True when a process argument is exactly "--start-minimised".
bool started_minimised(vessa::AppHandle& app);

// The main window: the window labelled `main_window_label` ("main" without state), else the first
// window the shell lists, else null.
std::shared_ptr<vessa::Window> main_window(vessa::AppHandle& app);

// Show: restore, show, raise and focus the main window on the event-loop thread (at once on the
// calling thread if the event loop refuses the task). Any thread.
void show_main_window(vessa::AppHandle& app);
// Hide the main window, the same way. Any thread.
void hide_main_window(vessa::AppHandle& app);

// Keeps the main window above other windows, or stops doing so. The setting is the caller's.
void set_always_on_top(vessa::AppHandle& app, bool on);

// Makes the main window translucent (0 to 1): natively where the platform can (a compositor
// runs), otherwise through the page's root element.
void apply_opacity(vessa::AppHandle& app, double opacity);

// The page-level scripts of `apply_opacity`.
inline constexpr const char* kClearPageOpacityScript =
    "document.documentElement.style.opacity = '';";
std::string page_opacity_script(double opacity);

// Removes the native frame of the window labelled "main" and gives it a shadow.
void style_main_window(vessa::AppHandle& app);

// Start-up: applies always-on-top and opacity from the settings, then performs the one start-up
// show (unless started minimised where a notification area runs) with its watchdog, which re-shows
// a window that did not appear after 150, 400 and 1200 ms.
void apply_window_settings(vessa::AppHandle& app);

// The page-load hook: once the main window's page has loaded, shows the window if nothing has yet
// (unless started minimised), and puts the page-level opacity back, which a new document lost.
void on_page_load(vessa::AppHandle& app, vessa::Window& window, const vessa::PageLoadEvent& event);

// The window-event hook: a close request of the main window hides it (unless quitting), or quits
// where no notification area could show the tray icon that brings it back; focus changes of the
// main window update `window_visible`.
void on_window_event(vessa::AppHandle& app, vessa::Window& window, vessa::WindowEvent& event);

// Enables the start-at-login entry when `startMinimised` is set, disables it otherwise.
void sync_autostart(vessa::AppHandle& app);

// Puts `hook` into the quit hook slot (dropping an older one); dropped without state.
void set_quit_hook(vessa::AppHandle& app, std::shared_ptr<const QuitHook> hook);

// Runs the quit hook on a thread "before-quit" and waits for it at most kQuitHookLimit. `take`
// empties the slot (Quit); otherwise the hook stays registered (an update install).
void run_quit_hook(vessa::AppHandle& app, bool take);

// Quit: sets QuitFlag, then on a thread "quit" runs the quit hook and asks the event-loop thread
// to destroy the main window, hide the tray icon and exit with status 0.
void quit(vessa::AppHandle& app);

}  // namespace vessa::tray_base
