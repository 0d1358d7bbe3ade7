#pragma once

#include <windows.h>

#include <span>

namespace vessa::win32 {

// An icon made from row-major RGBA pixels (with their alpha); null when the pixels do not fit
// the size or the system refuses. The caller destroys it (DestroyIcon).
HICON icon_from_rgba(std::span<const unsigned char> rgba, int width, int height);

// True when the desktop asks applications for their dark palette (the per-user personalisation
// setting AppsUseLightTheme is 0).
bool apps_use_dark_theme();

}  // namespace vessa::win32
