/*
 * Fakes of the WebView2 interfaces let a test drive the shell's glue without a browser. The
 * WebView keeps at most one handler per event kind and hands out a token for each. It records each
 * navigation, filter, script and posted message the host asks for, and its
 * resource_requested-style methods call the stored handler as the browser would. The event-args
 * objects keep what a handler sets (response, cancel, handled, permission state) so the test can
 * check it afterwards. Every string goes out through co_string, and Ref holds one reference to
 * release at scope end.
 */
#pragma once

// In-process fakes of the WebView2 interfaces that the shell's glue uses: a web view that keeps
// the handlers given to it and lets a test raise their events, an environment that makes
// responses, and the event arguments. They implement the SDK's own interfaces (fake_bases.h).
#include <objbase.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_bases.h"

namespace fakes {

// A string the way WebView2 hands them out (the receiver frees it with CoTaskMemFree).
inline LPWSTR co_string(const std::wstring& text) {
    // Copies size + 1 characters so the terminating null comes along; for L"ab" that is 3 wide
    // characters, 6 bytes.
    auto* out = static_cast<wchar_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
    return out;
}

// Reads the whole stream into a byte string; a null stream yields an empty string.
inline std::string read_stream(IStream* stream) {
    std::string bytes;
    if (stream == nullptr) {
        return bytes;
    }
    LARGE_INTEGER start{};
    // Rewinds first, so the bytes are read from the start whatever the stream's current position
    // is.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    ULONG got = 0;
    // Stops on a failed read or a read of zero bytes; a 10000-byte stream arrives as 4096, 4096,
    // 1808, then 0.
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

// Holds one reference.
template <class T>
struct Ref {
    // Takes over an existing reference without calling AddRef. Copying is deleted, and with it the
    // implicit move, so that one reference is released at most once.
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* owned) : p(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p != nullptr) {
            p->Release();
        }
    }
    T* operator->() const { return p; }
    T* get() const { return p; }
};

class Settings final : public ICoreWebView2SettingsBase {
  public:
    // Defaults for each setting; each put_ stores the host's value so a test can read back what
    // the glue chose.
    BOOL context_menus = TRUE;
    BOOL dev_tools = TRUE;
    BOOL web_messages = FALSE;
    BOOL host_objects = TRUE;
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override {
        context_menus = on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override {
        dev_tools = on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) override {
        web_messages = on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL on) override {
        host_objects = on;
        return S_OK;
    }
};

class Response final : public ICoreWebView2WebResourceResponseBase {
  public:
    // Filled by Environment::CreateWebResourceResponse and read by tests through
    // ResourceRequestedArgs::response.
    int status = 0;
    std::wstring reason;
    std::wstring headers;
    std::string body;
};

class Environment final : public ICoreWebView2EnvironmentBase {
  public:
    // Copies status, reason and headers (null becomes empty) and reads the whole content stream
    // into body. The new Response goes to the caller with no AddRef here.
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        auto* made = new Response();
        made->status = status;
        made->reason = reason != nullptr ? reason : L"";
        made->headers = headers != nullptr ? headers : L"";
        made->body = read_stream(content);
        *response = made;
        return S_OK;
    }
};

class Request final : public ICoreWebView2WebResourceRequestBase {
  public:
    Request(std::wstring uri, std::wstring method)
        : uri_(std::move(uri)), method_(std::move(method)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        *method = co_string(method_);
        return S_OK;
    }

  private:
    std::wstring uri_;
    std::wstring method_;
};

class ResourceRequestedArgs final : public ICoreWebView2WebResourceRequestedEventArgsBase {
  public:
    // The args own the Request made here and release it in the destructor; get_Request adds a
    // reference for each caller.
    ResourceRequestedArgs(std::wstring uri, std::wstring method)
        : request_(new Request(std::move(uri), std::move(method))) {}
    ~ResourceRequestedArgs() override {
        request_->Release();
        if (response != nullptr) {
            response->Release();
        }
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        request_->AddRef();
        *request = request_;
        return S_OK;
    }
    // Keeps a reference to the given response and casts it to the fake Response, so the response
    // must come from Environment above.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* given) override {
        given->AddRef();
        response = static_cast<Response*>(given);
        return S_OK;
    }
    // Stays null until a handler calls put_Response; the destructor releases it if set.
    Response* response = nullptr;

  private:
    Request* request_;
};

class NavigationArgs final : public ICoreWebView2NavigationStartingEventArgsBase {
  public:
    explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        // Records the handler's decision so a test can check whether the navigation was blocked.
        cancelled = value;
        return S_OK;
    }
    BOOL cancelled = FALSE;

  private:
    std::wstring uri_;
};

class NewWindowArgs final : public ICoreWebView2NewWindowRequestedEventArgsBase {
  public:
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        // Records whether a handler claimed the new-window request.
        handled = value;
        return S_OK;
    }
    BOOL handled = FALSE;
};

class PermissionArgs final : public ICoreWebView2PermissionRequestedEventArgsBase {
  public:
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
        // Records the permission answer; it stays DEFAULT if the handler never sets one.
        state = value;
        return S_OK;
    }
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class File final : public ICoreWebView2FileBase {
  public:
    explicit File(std::wstring path) : path_(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) override {
        *path = co_string(path_);
        return S_OK;
    }

  private:
    std::wstring path_;
};

class Objects final : public ICoreWebView2ObjectCollectionViewBase {
  public:
    // Makes one File per path; the collection owns them and releases each in its destructor.
    explicit Objects(const std::vector<std::wstring>& paths) {
        for (const auto& path : paths) {
            files_.push_back(new File(path));
        }
    }
    ~Objects() override {
        for (auto* file : files_) {
            file->Release();
        }
    }
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
        *count = static_cast<UINT32>(files_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) override {
        // An index past the end gives E_INVALIDARG; a file returned for a valid index carries an
        // added reference for the caller.
        if (index >= files_.size()) {
            return E_INVALIDARG;
        }
        files_[index]->AddRef();
        *value = files_[index];
        return S_OK;
    }

  private:
    std::vector<File*> files_;
};

class MessageArgs final : public ICoreWebView2WebMessageReceivedEventArgs2Base {
  public:
    MessageArgs(std::wstring source, std::wstring json, std::vector<std::wstring> files = {})
        : source_(std::move(source)), json_(std::move(json)), files_(std::move(files)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = co_string(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        *json = co_string(json_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_AdditionalObjects(ICoreWebView2ObjectCollectionView** objects) override {
        *objects = new Objects(files_);
        return S_OK;
    }

  private:
    std::wstring source_;
    std::wstring json_;
    std::vector<std::wstring> files_;
};

// The web view: keeps its handlers (with a reference each) and records what the host asks of it.
class WebView final : public ICoreWebView2Base {
  public:
    // Releases the settings and every handler still registered; removed kinds are null and are
    // skipped.
    ~WebView() override {
        settings_->Release();
        for (auto* handler : handlers_) {
            if (handler != nullptr) {
                handler->Release();
            }
        }
    }

    Settings& settings() { return *settings_; }
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
    std::vector<std::wstring> scripts;
    std::vector<std::wstring> navigations;
    std::vector<std::wstring> posted;  // PostWebMessageAsJson, in order
    std::vector<std::wstring> executed;
    // What get_Source reports; tests may overwrite it to simulate the page having moved.
    std::wstring source = L"http://vessa.localhost/index.html";

    // The handlers registered now, by kind.
    int live_handlers() const {
        // Counts non-null slots, from 0 to 6; registering a handler raises it by one and removing
        // one lowers it by one.
        int live = 0;
        for (auto* handler : handlers_) {
            live += handler != nullptr ? 1 : 0;
        }
        return live;
    }

    // Raises an event as the browser would: the registered handler of that kind runs.
    HRESULT resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
        return fire<ICoreWebView2WebResourceRequestedEventHandler>(kResource, args);
    }
    HRESULT navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
        return fire<ICoreWebView2NavigationStartingEventHandler>(kNavigation, args);
    }
    HRESULT new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
        return fire<ICoreWebView2NewWindowRequestedEventHandler>(kNewWindow, args);
    }
    HRESULT permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
        return fire<ICoreWebView2PermissionRequestedEventHandler>(kPermission, args);
    }
    HRESULT message_received(ICoreWebView2WebMessageReceivedEventArgs* args) {
        return fire<ICoreWebView2WebMessageReceivedEventHandler>(kMessage, args);
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        settings_->AddRef();
        *settings = settings_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        *uri = co_string(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        navigations.emplace_back(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        filters.emplace_back(uri, context);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
        scripts.emplace_back(script);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        posted.emplace_back(json);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler*) override {
        executed.emplace_back(script);
        return S_OK;
    }

// Generates the add_/remove_ pair for one event kind, routed to keep and drop. NavigationCompleted
// is stored this way but has no raise method above.
#define FAKE_EVENT(Name, Kind)                                                       \
    HRESULT STDMETHODCALLTYPE add_##Name(ICoreWebView2##Name##EventHandler* handler, \
                                         EventRegistrationToken* token) override {   \
        return keep(Kind, handler, token);                                           \
    }                                                                                \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override { \
        return drop(Kind, token);                                                    \
    }
    FAKE_EVENT(WebResourceRequested, kResource)
    FAKE_EVENT(NavigationStarting, kNavigation)
    FAKE_EVENT(NavigationCompleted, kCompleted)
    FAKE_EVENT(NewWindowRequested, kNewWindow)
    FAKE_EVENT(PermissionRequested, kPermission)
    FAKE_EVENT(WebMessageReceived, kMessage)
#undef FAKE_EVENT

  private:
    // Indexes handlers_; kKinds (6) is the array size, not an event kind.
    enum Kind { kResource, kNavigation, kCompleted, kNewWindow, kPermission, kMessage, kKinds };

    // A second add of the same kind fails with E_FAIL and leaves the first handler and the token
    // untouched.
    HRESULT keep(Kind kind, IUnknown* handler, EventRegistrationToken* token) {
        if (handlers_[kind] != nullptr) {
            return E_FAIL;  // the glue registers each kind once
        }
        handler->AddRef();
        handlers_[kind] = handler;
        // kind + 1 keeps tokens nonzero; a message handler (kMessage, 5) gets token 6.
        token->value = kind + 1;
        return S_OK;
    }
    HRESULT drop(Kind kind, EventRegistrationToken token) {
        // Rejects a token of another kind and a second removal; remove_NavigationStarting with
        // token 1 (a resource token) gives E_INVALIDARG.
        if (token.value != kind + 1 || handlers_[kind] == nullptr) {
            return E_INVALIDARG;
        }
        handlers_[kind]->Release();
        handlers_[kind] = nullptr;
        return S_OK;
    }
    template <class Handler, class Args>
    HRESULT fire(Kind kind, Args* args) {
        if (handlers_[kind] == nullptr) {
            return E_FAIL;
        }
        // The slot is stored as IUnknown*, so it is cast back to the handler type of that kind.
        // This holds because only add_ for that kind fills the slot. The fake passes itself as the
        // sender.
        return static_cast<Handler*>(handlers_[kind])->Invoke(this, args);
    }

    // One Settings per WebView, owned here; get_Settings adds a reference for each caller.
    Settings* settings_ = new Settings();
    // Zero-initialised so every kind starts unregistered.
    IUnknown* handlers_[kKinds] = {};
};

}  // namespace fakes
