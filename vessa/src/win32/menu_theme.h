#pragma once

namespace vessa::win32 {

// Lets the program's popup menus (the tray icon's menu, the windows' system menus) follow the
// system's light/dark setting for apps where Windows offers that (Windows 10 1903 and later,
// through uxtheme's preferred app mode); true when it was applied. Called at start and again
// when the setting changes, so that open menus are drawn anew.
bool follow_system_menu_theme();

}  // namespace vessa::win32
