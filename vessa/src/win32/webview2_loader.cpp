/*
 * Finds WebView2Loader.dll in the executable's own folder, loads it, and resolves two exports by
 * name: one to create an environment and one to read the installed runtime's version. load()
 * succeeds only when the DLL, both exports and a non-empty runtime version are all present; each
 * missing piece becomes an error text. The loader object keeps the module handle for its whole
 * life, so create_environment can call through the stored export until the object is destroyed.
 */
#include "win32/webview2_loader.h"

#include <filesystem>

#include "WebView2.h"
#include "platform/win32/win32_text.h"
#include "win32/com_handler.h"

namespace vessa::win32 {
namespace {

using CreateEnvironment = decltype(&::CreateCoreWebView2EnvironmentWithOptions);
using VersionString = decltype(&::GetAvailableCoreWebView2BrowserVersionString);

// Returns an empty path when GetModuleFileNameW fails. A result equal to the buffer size means the
// path was truncated, so the buffer doubles and the call repeats: a 300-character path fails at
// 260, fits at 520, and is trimmed to 300.
std::filesystem::path own_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

Result<std::shared_ptr<WebView2Loader>> WebView2Loader::load() {
    // Built before any check, so each early return below drops the only reference and the
    // destructor frees whatever module was loaded.
    std::shared_ptr<WebView2Loader> loader(new WebView2Loader());
    // Only the copy beside the executable: no search of the current folder or PATH.
    const std::filesystem::path dll = own_folder() / L"WebView2Loader.dll";
    loader->module_ = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader->module_ == nullptr) {
        return Err{"cannot load " + narrow(dll.wstring()) + ": " + error_text(::GetLastError())};
    }
    loader->create_ = ::GetProcAddress(loader->module_, "CreateCoreWebView2EnvironmentWithOptions");
    auto version = reinterpret_cast<VersionString>(reinterpret_cast<void*>(
        ::GetProcAddress(loader->module_, "GetAvailableCoreWebView2BrowserVersionString")));
    if (loader->create_ == nullptr || version == nullptr) {
        return Err{narrow(dll.wstring()) + " is not a WebView2 loader"};
    }
    LPWSTR text = nullptr;
    // A null browser folder asks about the installed runtime; a failure or an empty version both
    // count as no runtime.
    const HRESULT hr = version(nullptr, &text);
    loader->version_ = narrow(take_co_string(text));
    if (FAILED(hr) || loader->version_.empty()) {
        return Err{"the Microsoft Edge WebView2 runtime is not installed (" +
                   (FAILED(hr) ? error_text(static_cast<DWORD>(hr)) : std::string("no version")) +
                   "); get it from https://developer.microsoft.com/microsoft-edge/webview2/"};
    }
    return loader;
}

WebView2Loader::~WebView2Loader() {
    if (module_ != nullptr) {
        ::FreeLibrary(module_);
    }
}

// Casts the stored export back to its real signature; null browser folder and null options select
// the installed runtime with default settings.
HRESULT WebView2Loader::create_environment(
    const std::wstring& user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(create_));
    return create(nullptr, user_data_folder.c_str(), nullptr, done);
}

}  // namespace vessa::win32
