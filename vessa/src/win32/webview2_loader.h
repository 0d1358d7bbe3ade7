#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "vessa/result.h"

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace vessa::win32 {

// WebView2Loader.dll, loaded at run time from the executable's folder (the SDK's static loader
// library is built for MSVC): a missing DLL or runtime becomes a start-up error with its reason
// instead of a loader failure.
class WebView2Loader {
  public:
    // Loads the DLL and asks it for the installed runtime's version. Fails with the reason when
    // either is missing.
    static Result<std::shared_ptr<WebView2Loader>> load();
    ~WebView2Loader();
    WebView2Loader(const WebView2Loader&) = delete;
    WebView2Loader& operator=(const WebView2Loader&) = delete;

    const std::string& runtime_version() const { return version_; }

    // Starts creating the environment of the installed runtime with its user data in
    // `user_data_folder`; `done` is called on this thread's message loop.
    HRESULT create_environment(const std::wstring& user_data_folder,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

  private:
    WebView2Loader() = default;
    HMODULE module_ = nullptr;
    FARPROC create_ = nullptr;
    std::string version_;
};

}  // namespace vessa::win32
