/*
 * Connects one WebView2 control to the shell. attach applies fixed settings and registers handlers
 * that pass every resource request through the page server, keep navigation on the app's origin,
 * refuse new windows, permissions and downloads, and carry JSON messages between page and
 * delegate. Each registration is recorded as a remover/token pair in Shared, so detach can undo
 * every successful one; attach calls detach first. Shared outlives the host: a reply may be
 * answered later from any thread, is posted to the event-loop thread, and finds a null web view
 * once the host has detached. The page sends "reset", "drag", "drop" and "call" messages; the host
 * sends "reply", "drop-paths" and "event".
 */
#include "win32/web_view_host.h"

#include <shlwapi.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "WebView2.h"
#include "platform/win32/win32_text.h"
#include "win32/com_handler.h"
#include "win32/page_script.h"
#include "win32/page_server.h"

namespace vessa::win32 {

// Takes ownership of a string the runtime allocated and always frees it, even when it is null,
// which gives an empty string.
std::wstring take_co_string(LPWSTR text) {
    std::wstring out = text != nullptr ? std::wstring(text) : std::wstring();
    ::CoTaskMemFree(text);
    return out;
}

namespace {

// The HRESULT is passed to error_text as a DWORD to get the system's message for it.
std::string hresult_text(const char* what, HRESULT hr) {
    return std::string(what) + " failed: " + error_text(static_cast<DWORD>(hr));
}

// Compact output with non-ASCII left as UTF-8; invalid UTF-8 is replaced rather than throwing.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// What outlives a call: replies answered later, from any thread, find the web view here (or
// nothing once it is detached).
struct WebViewHost::Shared {
    ComRef<ICoreWebView2> webview;
    ComRef<ICoreWebView2Environment> environment;
    // Each entry pairs the runtime's remove_ method for an event with the token from its add_
    // call; detach calls them through the member pointer.
    std::vector<std::pair<HRESULT (STDMETHODCALLTYPE ICoreWebView2::*)(EventRegistrationToken),
                          EventRegistrationToken>>
        tokens;
    // The delegate's poster onto the event-loop thread; replies are delivered through it.
    std::function<bool(std::function<void()>)> post;
};

// origin_ is computed once here, and every navigation and message is compared with it.
WebViewHost::WebViewHost(const Context& context, std::string label, WebViewDelegate& delegate)
    : context_(context),
      label_(std::move(label)),
      origin_(webview_origin(context)),
      delegate_(delegate),
      shared_(std::make_shared<Shared>()) {
    shared_->post = delegate_.main_poster();
}

// Removes the handlers, which capture this, before the host goes away.
WebViewHost::~WebViewHost() {
    detach();
}

Result<Done> WebViewHost::attach(ICoreWebView2Environment* environment, ICoreWebView2* webview,
                                 bool dev_tools, const std::string& page) {
    // Detaching first keeps a second attach from leaving the old handlers registered twice.
    detach();
    shared_->webview = ComRef<ICoreWebView2>::share(webview);
    shared_->environment = ComRef<ICoreWebView2Environment>::share(environment);
    auto& tokens = shared_->tokens;

    ComRef<ICoreWebView2Settings> settings;
    if (FAILED(webview->get_Settings(settings.put())) || !settings) {
        return Err{"the web view has no settings"};
    }
    // Context menus and dev tools follow the same flag.
    settings->put_AreDefaultContextMenusEnabled(dev_tools ? TRUE : FALSE);
    settings->put_AreDevToolsEnabled(dev_tools ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // With host objects off, the page reaches the shell only through web messages.
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsScriptEnabled(TRUE);

    // Every request of every kind passes the page server: the app's origin is served from the
    // embedded files, anything else is refused, so the page reaches no network.
    HRESULT hr =
        webview->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) {
        return Err{hresult_text("AddWebResourceRequestedFilter", hr)};
    }
    // One token variable serves every registration; each is copied into tokens right after its add
    // succeeds, so an error further on still leaves the earlier handlers removable by detach.
    EventRegistrationToken token{};
    hr = webview->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                return on_resource_request(args);
            })
            .get(),
        &token);
    if (FAILED(hr)) {
        return Err{hresult_text("add_WebResourceRequested", hr)};
    }
    tokens.emplace_back(&ICoreWebView2::remove_WebResourceRequested, token);

    // The page stays on the app's origin: other navigations are cancelled.
    hr = webview->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                const std::string url =
                    SUCCEEDED(args->get_Uri(&uri)) ? narrow(take_co_string(uri)) : std::string();
                // Navigations that stay on the origin reset the listeners, because a new document
                // follows.
                if (origin_of(url) != origin_) {
                    args->put_Cancel(TRUE);
                } else {
                    reset_listeners();
                }
                return S_OK;
            })
            .get(),
        &token);
    if (FAILED(hr)) {
        return Err{hresult_text("add_NavigationStarting", hr)};
    }
    tokens.emplace_back(&ICoreWebView2::remove_NavigationStarting, token);

    hr = webview->add_NavigationCompleted(
        make_handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [this](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
                // If either read fails, the delegate gets ok false or an empty url.
                BOOL ok = FALSE;
                args->get_IsSuccess(&ok);
                LPWSTR uri = nullptr;
                const std::string url = SUCCEEDED(sender->get_Source(&uri))
                                            ? narrow(take_co_string(uri))
                                            : std::string();
                delegate_.page_loaded(url, ok != FALSE);
                return S_OK;
            })
            .get(),
        &token);
    if (FAILED(hr)) {
        return Err{hresult_text("add_NavigationCompleted", hr)};
    }
    tokens.emplace_back(&ICoreWebView2::remove_NavigationCompleted, token);

    // No new windows: handled without a new web view means none opens.
    hr = webview->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                // The request is marked handled without a new web view being supplied.
                args->put_Handled(TRUE);
                return S_OK;
            })
            .get(),
        &token);
    if (FAILED(hr)) {
        return Err{hresult_text("add_NewWindowRequested", hr)};
    }
    tokens.emplace_back(&ICoreWebView2::remove_NewWindowRequested, token);

    hr = webview->add_PermissionRequested(
        make_handler<ICoreWebView2PermissionRequestedEventHandler>(
            IID_ICoreWebView2PermissionRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                // Every permission request is denied.
                args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                return S_OK;
            })
            .get(),
        &token);
    if (FAILED(hr)) {
        return Err{hresult_text("add_PermissionRequested", hr)};
    }
    tokens.emplace_back(&ICoreWebView2::remove_PermissionRequested, token);

    hr = webview->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                return on_message(args);
            })
            .get(),
        &token);
    if (FAILED(hr)) {
        return Err{hresult_text("add_WebMessageReceived", hr)};
    }
    tokens.emplace_back(&ICoreWebView2::remove_WebMessageReceived, token);

    // Downloads would write outside the app's control: none start (runtimes that know them).
    if (auto webview4 = shared_->webview.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        webview4->add_DownloadStarting(
            make_handler<ICoreWebView2DownloadStartingEventHandler>(
                IID_ICoreWebView2DownloadStartingEventHandler,
                [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                    args->put_Cancel(TRUE);
                    return S_OK;
                })
                .get(),
            &token);
    }

    // Registered before Navigate, so the script runs in the first document too.
    hr = webview->AddScriptToExecuteOnDocumentCreated(widen(page_script(origin_, label_)).c_str(),
                                                      nullptr);
    if (FAILED(hr)) {
        return Err{hresult_text("AddScriptToExecuteOnDocumentCreated", hr)};
    }
    // Example: page "index.html" loads origin_ followed by "/index.html".
    hr = webview->Navigate(widen(origin_ + "/" + page).c_str());
    if (FAILED(hr)) {
        return Err{hresult_text("Navigate", hr)};
    }
    return Done{};
}

// Removers run only while a web view is held. Calling detach again with nothing attached only
// clears empty state.
void WebViewHost::detach() {
    if (shared_->webview) {
        for (const auto& [remove, token] : shared_->tokens) {
            (shared_->webview.get()->*remove)(token);
        }
    }
    shared_->tokens.clear();
    shared_->webview.reset();
    shared_->environment.reset();
    reset_listeners();
}

HRESULT WebViewHost::on_resource_request(void* raw) {
    auto* args = static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(raw);
    ComRef<ICoreWebView2WebResourceRequest> request;
    // Without a request the handler returns S_OK and sets no response.
    if (FAILED(args->get_Request(request.put())) || !request) {
        return S_OK;
    }
    LPWSTR uri = nullptr;
    LPWSTR method = nullptr;
    const std::string url =
        SUCCEEDED(request->get_Uri(&uri)) ? narrow(take_co_string(uri)) : std::string();
    const std::string verb =
        SUCCEEDED(request->get_Method(&method)) ? narrow(take_co_string(method)) : std::string();
    // The page server decides status, reason, headers and body from the method and url.
    const PageResponse answer = serve_page_request(context_, verb, url);

    // SHCreateMemStream copies the bytes, so the stream does not depend on answer's lifetime.
    ComRef<IStream> body(::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                             static_cast<UINT>(answer.body.size())));
    ComRef<ICoreWebView2WebResourceResponse> response;
    // If any step fails, no response is set and the handler still returns S_OK.
    if (!body || !shared_->environment ||
        FAILED(shared_->environment->CreateWebResourceResponse(
            body.get(), answer.status, widen(answer.reason).c_str(), widen(answer.headers).c_str(),
            response.put())) ||
        !response) {
        return S_OK;
    }
    return args->put_Response(response.get());
}

HRESULT WebViewHost::on_message(void* raw) {
    auto* args = static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(raw);
    LPWSTR source = nullptr;
    if (FAILED(args->get_Source(&source)) || origin_of(narrow(take_co_string(source))) != origin_) {
        return S_OK;  // only the app's own pages talk to the shell
    }
    LPWSTR text = nullptr;
    if (FAILED(args->get_WebMessageAsJson(&text))) {
        return S_OK;
    }
    // Parsing without exceptions gives a discarded value for bad JSON, which fails is_object and
    // is ignored.
    const auto message = nlohmann::json::parse(narrow(take_co_string(text)), nullptr, false);
    if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
        return S_OK;
    }
    const std::string kind = message["kind"].get<std::string>();
    if (kind == "reset") {
        reset_listeners();
    } else if (kind == "drag") {
        delegate_.page_drag();
    } else if (kind == "drop") {
        // Each dropped object adds one entry; an object that is not a file, or whose path cannot
        // be read, adds an empty string, so positions match the drop. The page's token is echoed
        // back, or null when it sent none.
        nlohmann::json paths = nlohmann::json::array();
        auto args2 = ComRef<ICoreWebView2WebMessageReceivedEventArgs>::share(args)
                         .query<ICoreWebView2WebMessageReceivedEventArgs2>(
                             IID_ICoreWebView2WebMessageReceivedEventArgs2);
        ComRef<ICoreWebView2ObjectCollectionView> objects;
        UINT32 count = 0;
        if (args2 && SUCCEEDED(args2->get_AdditionalObjects(objects.put())) && objects &&
            SUCCEEDED(objects->get_Count(&count))) {
            for (UINT32 i = 0; i < count; ++i) {
                ComRef<IUnknown> object;
                std::string path;
                if (SUCCEEDED(objects->GetValueAtIndex(i, object.put())) && object) {
                    if (auto file = object.query<ICoreWebView2File>(IID_ICoreWebView2File)) {
                        LPWSTR file_path = nullptr;
                        if (SUCCEEDED(file->get_Path(&file_path))) {
                            path = narrow(take_co_string(file_path));
                        }
                    }
                }
                paths.push_back(path);
            }
        }
        post_json(dump({{"kind", "drop-paths"},
                        {"token", message.value("token", nlohmann::json())},
                        {"paths", paths}}));
    } else if (kind == "call") {
        const auto id = message.value("id", std::string());
        Invoke call;
        call.command = message.value("command", std::string());
        call.window_label = label_;
        // The permission set names the app's origin as the other backends serve it.
        call.origin = context_.app_origin;
        // send captures a copy of shared_ and the id, not this. A reply given after the host is
        // gone still reaches a live Shared and finds webview null.
        auto send = [shared = shared_, id](Reply answer) {
            const std::string json = dump({{"kind", "reply"},
                                           {"id", id},
                                           {"ok", answer.ok},
                                           {"value", std::move(answer.value)}});
            // Runs on the event-loop thread, and checks webview at delivery time, not at answer
            // time.
            auto deliver = [shared, json] {
                if (shared->webview) {
                    shared->webview->PostWebMessageAsJson(widen(json).c_str());
                }
            };
            shared->post(std::move(deliver));
        };
        Responder reply(call.command, std::move(send));
        // "args" is a JSON string inside the message and is parsed a second time. Example: "[1]"
        // parses but is not an object, so the call is rejected.
        const auto args_text = message.value("args", std::string("{}"));
        auto call_args = nlohmann::json::parse(args_text, nullptr, false);
        if (call_args.is_discarded() || !call_args.is_object()) {
            // The rejection goes back through send like any other reply.
            reply.reject("arguments of command " + call.command + " must be a JSON object");
            return S_OK;
        }
        call.args = std::move(call_args);
        delegate_.page_call(*this, call, reply);
    }
    return S_OK;
}

// Without an attached web view, messages are dropped.
void WebViewHost::post_json(const std::string& json) {
    if (shared_->webview) {
        shared_->webview->PostWebMessageAsJson(widen(json).c_str());
    }
}

// dump(event) quotes and escapes the name. Example: event "saved" with payload {"n":1} posts
// {"kind":"event","event":"saved","payload":{"n":1}}.
void WebViewHost::send_event_impl(const std::string& event, const std::string& payload_json) {
    // The payload is JSON already; it is spliced in rather than parsed again.
    post_json("{\"kind\":\"event\",\"event\":" + dump(event) + ",\"payload\":" + payload_json +
              "}");
}

void WebViewHost::eval(const std::string& script) {
    if (shared_->webview) {
        // No completion handler is passed, so the script's result is discarded.
        shared_->webview->ExecuteScript(widen(script).c_str(), nullptr);
    }
}

}  // namespace vessa::win32
