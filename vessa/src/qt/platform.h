#pragma once

#include <optional>
#include <string>

namespace vessa::qt {

// Why no display can be used, or nothing when one is configured: Qt would abort without one.
std::optional<std::string> missing_display();

// True when a compositing manager runs, so that window opacity is visible (X11: the
// _NET_WM_CM_S0 selection has an owner). False on other platforms.
bool compositor_running();

// The desktop's light/dark preference from the freedesktop appearance setting: true for dark,
// false for light, nothing when the desktop states none or cannot be asked. Needs the
// application object.
std::optional<bool> desktop_prefers_dark();

}  // namespace vessa::qt
