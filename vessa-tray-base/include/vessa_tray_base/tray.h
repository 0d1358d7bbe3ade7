#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vessa/app_handle.h"
#include "vessa/done.h"
#include "vessa/result.h"
#include "vessa/tray.h"

// The tray icon "main-tray" and its menu: Show/Hide, the Always on Top and Start Minimised ticks,
// the application's own entries, Check for Updates, the version and Quit.
namespace vessa::tray_base {

inline constexpr const char* kTrayId = "main-tray";
// Menu ids of the application's own entries start with this.
inline constexpr std::string_view kExtraPrefix = "extra:";

// Creates the tray icon with the application's default window icon, the tooltip (`app_name` when
// none is given) and the menu; then starts the automatic update checks. Needs TrayBaseState.
vessa::Result<vessa::Done> create_tray(vessa::AppHandle& app,
                                       const std::optional<std::string>& tooltip = std::nullopt);

// The menu for the current settings and flags. Needs TrayBaseState.
vessa::Menu build_tray_menu(vessa::AppHandle& app);

// Builds the menu anew and installs it on "main-tray" (if it exists) on the event-loop thread.
void rebuild_tray_menu(vessa::AppHandle& app);

// A menu entry was chosen. Dispatches on the id alone.
void handle_menu_event(vessa::AppHandle& app, std::string_view id);

// Left click (on release) and left double click show the main window; nothing else does anything.
void handle_tray_icon_event(vessa::AppHandle& app, const vessa::TrayIconEvent& event);

}  // namespace vessa::tray_base
