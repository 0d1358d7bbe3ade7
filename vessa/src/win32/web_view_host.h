#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/page_link.h"
#include "vessa/context.h"
#include "vessa/done.h"
#include "vessa/invoke.h"
#include "vessa/result.h"

struct ICoreWebView2;
struct ICoreWebView2Environment;

namespace vessa::win32 {

// What a window's web view reports to the application. Every call comes on the event-loop
// thread.
class WebViewDelegate {
  public:
    virtual ~WebViewDelegate() = default;
    // A command call of the page shown by `page` (label and origin filled in); answer through
    // `reply`.
    virtual void page_call(shell::PageLink& page, const Invoke& call, const Responder& reply) = 0;
    // A press on a drag region of the page.
    virtual void page_drag() = 0;
    // A navigation of the page has finished.
    virtual void page_loaded(const std::string& url, bool ok) = 0;
    // A callable that queues a task for the event-loop thread and returns false when the loop is
    // gone; callable from any thread for as long as anybody holds it.
    virtual std::function<bool(std::function<void()>)> main_poster() = 0;
};

// The glue between one WebView2 and the shell: serves the page from the embedded files on the
// app's origin (WebResourceRequested; every other origin refused), keeps the page there
// (navigations elsewhere and new windows refused), denies permission requests, injects
// `__VESSA__` and carries its calls, replies and events over web messages, and hands dropped
// files' paths to the page. Event-loop thread only, except where noted.
class WebViewHost final : public shell::PageLink {
  public:
    WebViewHost(const Context& context, std::string label, WebViewDelegate& delegate);
    ~WebViewHost() override;
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    // Wires `webview` (created from `environment`) and navigates it to `page` ("index.html").
    // `dev_tools`: default context menu and devtools on (development builds). Fails with the
    // text of the first call the web view refused.
    Result<Done> attach(ICoreWebView2Environment* environment, ICoreWebView2* webview,
                        bool dev_tools, const std::string& page);
    // Unhooks every handler; later replies and events are dropped.
    void detach();

    const std::string& label() const override { return label_; }
    // Runs `script` in the page; the result is ignored.
    void eval(const std::string& script);

    const std::string& origin() const { return origin_; }

  protected:
    void send_event_impl(const std::string& event, const std::string& payload_json) override;

  private:
    struct Shared;
    HRESULT on_resource_request(void* args);
    HRESULT on_message(void* args);
    void post_json(const std::string& json);

    const Context& context_;
    std::string label_;
    std::string origin_;
    WebViewDelegate& delegate_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vessa::win32
