#pragma once

#include <string>

namespace vessa::win32 {

// The script added with AddScriptToExecuteOnDocumentCreated: the portable page API
// (shell/page_api_script.h) on pages of `origin` only, with WebView2's transport
// (chrome.webview.postMessage out, the host's PostWebMessageAsJson in), drag regions through
// the window's caption move, and dropped files with their paths.
std::string page_script(const std::string& origin, const std::string& window_label);

}  // namespace vessa::win32
