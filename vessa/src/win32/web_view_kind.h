#pragma once

namespace vessa::win32 {

// Which web view the windows get. `None` leaves the client area to the native window: for
// tests of the native parts (window, tray, dialogs, single instance) where no WebView2 runtime
// is installed, as under Wine.
enum class WebViewKind { WebView2, None };

// Chooses the kind for the next App::build (default WebView2). Call before building.
void set_web_view_kind(WebViewKind kind);

}  // namespace vessa::win32
