// The opener on Windows: ShellExecuteExW to open, SHOpenFolderAndSelectItems to reveal.
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <nlohmann/json.hpp>

#include "platform/win32/win32_text.h"
#include "vessa/app_handle.h"
#include "vessa/opener.h"
#include "vessa/permissions.h"

namespace vessa::win32 {
namespace {

// COM for the calling thread for the length of one request (the shell's calls need it; a thread
// that has it already keeps its own).
class ComScope {
  public:
    // S_OK and S_FALSE both count as success and are balanced by CoUninitialize. If the thread
    // already uses another apartment mode, the call fails, ok_ stays false and the thread's own
    // COM state is left alone.
    ComScope()
        : ok_(SUCCEEDED(
              ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (ok_) {
            ::CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool ok_;
};

// A missing key or a non-string value yields an empty string, so {"url": 5} gives "".
std::string text_arg(const nlohmann::json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Used for both file paths and URLs: the default verb opens the target with whatever handler the
// shell associates with it.
Result<Done> shell_open(const std::wstring& target) {
    ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No asynchronous hand-off (the request is made before this returns) and no error dialogs:
    // the caller gets the error text.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = nullptr;  // the default verb
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        return Err{error_text(::GetLastError())};
    }
    return Done{};
}

class Win32Opener final : public Opener {
  public:
    Result<ServiceStart> start(AppHandle& /*app*/) override { return ServiceStart{}; }

    Result<Done> open_path(const std::string& path) override {
        if (path.empty()) {
            return Err{"cannot open an empty path"};
        }
        const std::wstring wide = widen(path);
        // Checked before the shell is involved, so a missing path is reported with the system's
        // own reason and never reaches ShellExecuteExW.
        if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return Err{"cannot open " + path + ": " + error_text(::GetLastError())};
        }
        auto opened = shell_open(wide);
        if (!opened) {
            return Err{"cannot open " + path + ": " + opened.error()};
        }
        return Done{};
    }

    Result<Done> reveal_item(const std::string& path) override {
        if (path.empty()) {
            return Err{"cannot show an empty path"};
        }
        const std::wstring wide = widen(path);
        if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return Err{"cannot show " + path + ": " + error_text(::GetLastError())};
        }
        ComScope com;
        PIDLIST_ABSOLUTE item = nullptr;
        // The parsed absolute item list is freed right after use. With zero children,
        // SHOpenFolderAndSelectItems opens the parent folder with the item itself selected.
        HRESULT hr = ::SHParseDisplayName(wide.c_str(), nullptr, &item, 0, nullptr);
        if (SUCCEEDED(hr)) {
            hr = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
            ::CoTaskMemFree(item);
        }
        if (FAILED(hr)) {
            return Err{"cannot show " + path + ": " + error_text(static_cast<DWORD>(hr))};
        }
        return Done{};
    }

    // Answers exactly two commands, resolving or rejecting in every branch, and returns true for
    // them; any other command gets false and no reply.
    bool invoke(AppHandle& app, const Invoke& call, const Responder& reply) override {
        if (call.command == "opener:open-url") {
            const std::string url = text_arg(call.args, "url");
            // The permission check comes first, so a missing or empty url is judged by the same
            // rule. Unlike open_path, a URL gets no existence check.
            if (!is_opener_url_allowed(app.context().permissions, url)) {
                reply.reject("Not allowed to open url " + url);
                return true;
            }
            auto opened = shell_open(widen(url));
            if (opened) {
                reply.resolve(nullptr);
            } else {
                reply.reject("cannot open " + url + ": " + opened.error());
            }
            return true;
        }
        if (call.command == "opener:reveal-item-in-dir") {
            // reveal_item's errors already name the path, so they are passed on unchanged.
            auto shown = reveal_item(text_arg(call.args, "path"));
            if (shown) {
                reply.resolve(nullptr);
            } else {
                reply.reject(shown.error());
            }
            return true;
        }
        return false;
    }
};

}  // namespace
}  // namespace vessa::win32

namespace vessa {

// Each call makes a new opener; it holds no state, and start does nothing.
std::shared_ptr<Opener> make_opener() {
    return std::make_shared<win32::Win32Opener>();
}

}  // namespace vessa
