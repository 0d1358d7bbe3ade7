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

// True when the machine offers a GPU that OpenGL can render on (a DRM render node such as
// /dev/dri/renderD128). Without one, OpenGL falls back to a software rasteriser that costs tens
// of MiB and hundreds of milliseconds at start-up; plain software drawing is cheaper for one
// small page.
bool gpu_render_node_present();

// Makes Qt Quick (the web view's surface) and the web engine draw in software, without OpenGL.
// Call before the application object exists: both read their settings when it is created.
void use_software_rendering();

}  // namespace vessa::qt
