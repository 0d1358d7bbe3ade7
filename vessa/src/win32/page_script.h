#pragma once

#include <string>
#include <vector>

namespace vessa::win32 {

// The script added with AddScriptToExecuteOnDocumentCreated: `window.__VESSA__` (see
// vessa/include/vessa/script_api.md) on pages of `origin` only, carried over WebView2's
// chrome.webview.postMessage / the host's PostWebMessageAsJson; drag regions; dropped files
// with their paths.
std::string page_script(const std::string& origin, const std::string& window_label);

}  // namespace vessa::win32
