// The WebView2 glue against in-process fakes of the WebView2 interfaces: the page server behind
// WebResourceRequested, navigation and new-window refusal, permissions, the web-message bridge
// with the command routing, events and dropped files.
#include "win32/web_view_host.h"

#include <gtest/gtest.h>
#include <quillmere_context.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "assets.h"
#include "fake_app.h"
#include "platform/win32/win32_text.h"
#include "router.h"
#include "web_view_fakes.h"
#include "win32/page_script.h"
#include "win32/page_server.h"

namespace {

using nlohmann::json;
using vessa::win32::narrow;
using vessa::win32::widen;

// Builds the app's context on first use and hands out the same instance afterwards, so the
// delegate, the host and the expectations (origin, policy, script hashes, app origin) all read one
// set of values.
const vessa::Context& app_context() {
    static const vessa::Context context = quillmere_context();
    return context;
}

// Reads the file in binary mode so the bytes match the source tree exactly, line endings included.
// A file that cannot be opened gives an empty string, so a comparison against it fails instead of
// throwing.
std::string renderer_file(const std::string& name) {
    std::ifstream in(std::string(QUILLMERE_RENDERER_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Routes page calls as the shell does (permission check, then the app's command table), with a
// small command table of its own; runs posted tasks at once.
class Delegate final : public vessa::win32::WebViewDelegate {
  public:
    // Copies the context into the fake app, so the permission check in page_call reads the same
    // permission set the host was built with.
    explicit Delegate(const vessa::Context& context) { app.mutable_context() = context; }

    void page_call(vessa::shell::PageLink& /*page*/, const vessa::Invoke& call,
                   const vessa::Responder& reply) override {
        // Records the call before any check, so rejected calls such as window:destroy also appear
        // in `calls`.
        calls.push_back(call);
        // The permission check runs first: on failure the page gets its error text, e.g. "Command
        // window:destroy not allowed by ACL", and the command table is never consulted.
        auto kind = vessa::classify_call(app.context().permissions, call);
        if (!kind) {
            reply.reject(kind.error());
            return;
        }
        // Unknown commands and arguments that are not a JSON object are answered here rather than
        // in `handler`; the tests expect "Command nothing_here not found" and "arguments of
        // command echo must be a JSON object".
        vessa::dispatch_app_command(handler, app, call, reply);
    }
    void page_drag() override { ++drags; }
    void page_loaded(const std::string& url, bool ok) override { loads.emplace_back(url, ok); }
    // Runs each task synchronously and reports success, so any reply is posted before the fake's
    // message_received returns; message() relies on this to see the reply in the same call.
    std::function<bool(std::function<void()>)> main_poster() override {
        return [](std::function<void()> task) {
            task();
            return true;
        };
    }

    quillmere::testing::FakeApp app;
    // Returns true when it answered the call and false to let dispatch report the command as not
    // found. echo resolves with the parsed arguments, so the reply's value is the object the page
    // sent.
    vessa::CommandHandler handler = [](vessa::AppHandle&, const vessa::Invoke& call,
                                       const vessa::Responder& reply) {
        if (call.command == "echo") {
            reply.resolve(call.args);
            return true;
        }
        if (call.command == "fail") {
            reply.reject("it failed");
            return true;
        }
        return false;
    };
    // Every routed call in arrival order, checked by the routing and origin tests.
    std::vector<vessa::Invoke> calls;
    // Number of drag messages that reached the delegate.
    int drags = 0;
    // Each page_loaded report as (url, ok).
    std::vector<std::pair<std::string, bool>> loads;
};

class WebViewHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host.attach(environment.get(), webview.get(), false, "index.html"));
    }

    // The args object is kept in a member because the returned response belongs to it. The pointer
    // stays valid only until the next request replaces `args`.
    fakes::Response* request(const std::wstring& uri, const std::wstring& method = L"GET") {
        args = std::make_unique<fakes::Ref<fakes::ResourceRequestedArgs>>(
            new fakes::ResourceRequestedArgs(uri, method));
        EXPECT_EQ(webview->resource_requested(args->get()), S_OK);
        return (*args)->response;
    }

    // Returns null when the host posted nothing in reply, otherwise the last posted message parsed
    // as JSON. The default source is the app's own page.
    json message(const std::wstring& text,
                 const std::wstring& source = L"http://vessa.localhost/index.html") {
        fakes::Ref<fakes::MessageArgs> received(new fakes::MessageArgs(source, text));
        // The count before the call is what tells a reply apart from messages posted earlier.
        const std::size_t before = webview->posted.size();
        EXPECT_EQ(webview->message_received(received.get()), S_OK);
        if (webview->posted.size() == before) {
            return nullptr;
        }
        return json::parse(narrow(webview->posted.back()));
    }

    // Declared before `host`, which keeps a reference to it, so it is built first and destroyed
    // last.
    Delegate delegate{app_context()};
    fakes::Ref<fakes::WebView> webview{new fakes::WebView()};
    fakes::Ref<fakes::Environment> environment{new fakes::Environment()};
    // Declared after the fakes, so it is destroyed before them and can still reach the web view
    // while it detaches.
    vessa::win32::WebViewHost host{app_context(), "main", delegate};
    std::unique_ptr<fakes::Ref<fakes::ResourceRequestedArgs>> args;
};

TEST_F(WebViewHostTest, SetsTheWebViewUpForTheAppsOrigin) {
    EXPECT_EQ(host.origin(), "http://vessa.localhost");
    EXPECT_EQ(webview->settings().context_menus, FALSE);
    EXPECT_EQ(webview->settings().dev_tools, FALSE);
    EXPECT_EQ(webview->settings().web_messages, TRUE);
    EXPECT_EQ(webview->settings().host_objects, FALSE);
    ASSERT_EQ(webview->filters.size(), 1U);
    EXPECT_EQ(webview->filters[0].first, L"*");
    EXPECT_EQ(webview->filters[0].second, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    ASSERT_EQ(webview->scripts.size(), 1U);
    EXPECT_EQ(narrow(webview->scripts[0]),
              vessa::win32::page_script("http://vessa.localhost", "main"));
    EXPECT_EQ(webview->navigations,
              std::vector<std::wstring>{L"http://vessa.localhost/index.html"});
    // Six handlers are registered by attach; DetachRemovesEveryHandler expects all of them gone.
    EXPECT_EQ(webview->live_handlers(), 6);
}

TEST_F(WebViewHostTest, DetachRemovesEveryHandler) {
    host.detach();
    EXPECT_EQ(webview->live_handlers(), 0);
}

TEST_F(WebViewHostTest, ServesTheEmbeddedFilesWithTypeAndPolicy) {
    const std::string policy =
        vessa::build_page_policy(app_context().csp, app_context().script_hashes);
    struct Case {
        std::wstring uri;
        // The empty-file cases, including an unknown path, expect the body of index.html.
        std::string file;  // in app/renderer; empty: index.html as served on Linux
        std::string type;
        bool html;
    };
    const Case cases[] = {
        {L"http://vessa.localhost/", "", "text/html", true},
        {L"http://vessa.localhost/index.html", "", "text/html", true},
        {L"http://vessa.localhost/no/such/file", "", "text/html", true},
        {L"http://vessa.localhost/app.js?x=1#y", "app.js", "text/javascript", false},
        {L"http://VESSA.localhost/styles.css", "styles.css", "text/css", false},
        {L"http://vessa.localhost/vendor/shared-styles/index.css", "vendor/shared-styles/index.css",
         "text/css", false},
    };
    // The app.js case shows the query and fragment being ignored; the styles.css case shows an
    // upper-case host still being served.
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.uri));
        fakes::Response* response = request(c.uri);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->status, 200);
        const std::string headers = narrow(response->headers);
        EXPECT_NE(headers.find("Content-Type: " + c.type), std::string::npos) << headers;
        // Requiring "\r\n" right after the policy means the header value must be exactly the
        // policy, not merely begin with it.
        const bool has_policy =
            headers.find("Content-Security-Policy: " + policy + "\r\n") != std::string::npos;
        EXPECT_EQ(has_policy, c.html) << headers;
        if (c.file.empty()) {
            EXPECT_EQ(response->body,
                      vessa::serve_asset(app_context(), "/index.html").value().body);
        } else {
            // Byte for byte as in the source tree: script and style files keep their CRLF.
            EXPECT_EQ(response->body, renderer_file(c.file));
        }
    }
    // The policy carries the three scripts' hashes, as on Linux.
    ASSERT_EQ(app_context().script_hashes.size(), 3U);
    // Every script hash must appear somewhere in the policy.
    for (const auto& hash : app_context().script_hashes) {
        EXPECT_NE(policy.find(hash), std::string::npos);
    }
}

TEST_F(WebViewHostTest, RefusesOtherOriginsAndMethods) {
    struct Case {
        std::wstring uri;
        std::wstring method;
        int status;
    };
    // A look-alike host, another scheme, an explicit port and user info all count as foreign
    // origins (403). The right origin with a method other than GET gets 405.
    const Case cases[] = {
        {L"https://example.com/index.html", L"GET", 403},
        {L"http://vessa.localhost.example.com/index.html", L"GET", 403},
        {L"https://vessa.localhost/index.html", L"GET", 403},
        {L"http://vessa.localhost:8080/index.html", L"GET", 403},
        {L"http://user@vessa.localhost/index.html", L"GET", 403},
        {L"file:///C:/Windows/win.ini", L"GET", 403},
        {L"http://vessa.localhost/index.html", L"POST", 405},
        {L"http://vessa.localhost/app.js", L"PUT", 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.uri + L" " + c.method));
        fakes::Response* response = request(c.uri, c.method);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->status, c.status);
        // Refused requests must not leak the page's HTML in their body.
        EXPECT_EQ(response->body.find("<html"), std::string::npos);
    }
}

TEST_F(WebViewHostTest, KeepsThePageOnTheAppsOrigin) {
    const std::pair<std::wstring, bool> cases[] = {
        {L"http://vessa.localhost/index.html", false},
        {L"http://vessa.localhost/", false},
        {L"https://example.com/", true},
        {L"http://vessa.localhost.example.com/", true},
        {L"about:blank", true},
        {L"file:///C:/", true},
        {L"javascript:alert(1)", true},
    };
    // Only the app's own origin may navigate; about:, file: and javascript: URLs are cancelled
    // like foreign hosts.
    for (const auto& [uri, refused] : cases) {
        SCOPED_TRACE(narrow(uri));
        fakes::Ref<fakes::NavigationArgs> navigation(new fakes::NavigationArgs(uri));
        webview->navigation_starting(navigation.get());
        EXPECT_EQ(navigation->cancelled, refused ? TRUE : FALSE);
    }
}

TEST_F(WebViewHostTest, RefusesNewWindowsAndDeniesPermissions) {
    fakes::Ref<fakes::NewWindowArgs> window(new fakes::NewWindowArgs());
    webview->new_window_requested(window.get());
    // Marking the request handled without a new window keeps the popup from opening.
    EXPECT_EQ(window->handled, TRUE);
    fakes::Ref<fakes::PermissionArgs> permission(new fakes::PermissionArgs());
    webview->permission_requested(permission.get());
    EXPECT_EQ(permission->state, COREWEBVIEW2_PERMISSION_STATE_DENY);
}

TEST_F(WebViewHostTest, RoutesPageCallsAndPostsTheirAnswers) {
    struct Case {
        std::wstring message;
        json reply;  // null: nothing posted
    };
    // "args" arrives as a JSON string and is parsed before dispatch, so "[1]" is rejected as not
    // an object. The unknown kind and the bare string get no reply at all.
    const Case cases[] = {
        {LR"({"kind":"call","id":"s:1","command":"echo","args":"{\"a\":[1,\"é\"]}"})",
         json{{"kind", "reply"}, {"id", "s:1"}, {"ok", true}, {"value", {{"a", {1, "é"}}}}}},
        {LR"({"kind":"call","id":"s:2","command":"fail","args":"{}"})",
         json{{"kind", "reply"}, {"id", "s:2"}, {"ok", false}, {"value", "it failed"}}},
        {LR"({"kind":"call","id":"s:3","command":"nothing_here","args":"{}"})",
         json{{"kind", "reply"},
              {"id", "s:3"},
              {"ok", false},
              {"value", "Command nothing_here not found"}}},
        {LR"({"kind":"call","id":"s:4","command":"window:destroy","args":"{}"})",
         json{{"kind", "reply"},
              {"id", "s:4"},
              {"ok", false},
              {"value", "Command window:destroy not allowed by ACL"}}},
        {LR"({"kind":"call","id":"s:5","command":"echo","args":"[1]"})",
         json{{"kind", "reply"},
              {"id", "s:5"},
              {"ok", false},
              {"value", "arguments of command echo must be a JSON object"}}},
        {LR"({"kind":"unknown"})", nullptr},
        {LR"("just text")", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.message));
        EXPECT_EQ(message(c.message), c.reply);
    }
    // Calls carry the window's label and the app's origin as the permission set names it.
    ASSERT_FALSE(delegate.calls.empty());
    // Only the first recorded call is checked; every call in this test comes from the same page.
    EXPECT_EQ(delegate.calls[0].window_label, "main");
    EXPECT_EQ(delegate.calls[0].origin, app_context().app_origin);
}

TEST_F(WebViewHostTest, IgnoresMessagesOfOtherOrigins) {
    // A message from a foreign origin is dropped before routing: no reply, no recorded call.
    const json answer = message(LR"({"kind":"call","id":"x","command":"echo","args":"{}"})",
                                L"https://example.com/");
    EXPECT_TRUE(answer.is_null());
    EXPECT_TRUE(delegate.calls.empty());
    // Drag messages are filtered by origin the same way; only the second one, from the app's page,
    // counts.
    message(LR"({"kind":"drag"})", L"https://example.com/");
    EXPECT_EQ(delegate.drags, 0);
    message(LR"({"kind":"drag"})");
    EXPECT_EQ(delegate.drags, 1);
}

TEST_F(WebViewHostTest, DeliversEventsInOrderToListenersOfTheCurrentDocument) {
    host.add_listener(1, "pdf:progress");
    host.add_listener(2, "settings:changed");
    EXPECT_TRUE(host.deliver("pdf:progress", R"({"index":0})"));
    // false means no listener, and nothing is posted; `expected` therefore holds three events, not
    // four.
    EXPECT_FALSE(host.deliver("tray:action", R"("x")"));
    EXPECT_TRUE(host.deliver("settings:changed", R"({"opacity":1})"));
    EXPECT_TRUE(host.deliver("pdf:progress", R"({"index":1})"));
    std::vector<json> seen;
    for (const auto& posted : webview->posted) {
        seen.push_back(json::parse(narrow(posted)));
    }
    const std::vector<json> expected = {
        {{"kind", "event"}, {"event", "pdf:progress"}, {"payload", {{"index", 0}}}},
        {{"kind", "event"}, {"event", "settings:changed"}, {"payload", {{"opacity", 1}}}},
        {{"kind", "event"}, {"event", "pdf:progress"}, {"payload", {{"index", 1}}}},
    };
    EXPECT_EQ(seen, expected);

    // A new document starts without listeners.
    message(LR"({"kind":"reset"})");
    EXPECT_FALSE(host.deliver("pdf:progress", "{}"));
}

TEST_F(WebViewHostTest, GivesDroppedFilesTheirPaths) {
    // The third argument carries the dropped files' paths. The reply echoes the page's token and
    // converts the paths to UTF-8, the É included.
    fakes::Ref<fakes::MessageArgs> drop(new fakes::MessageArgs(
        L"http://vessa.localhost/index.html", LR"({"kind":"drop","token":7})",
        {L"C:\\Users\\me\\Été report.pdf", L"D:\\scans"}));
    webview->message_received(drop.get());
    ASSERT_FALSE(webview->posted.empty());
    EXPECT_EQ(json::parse(narrow(webview->posted.back())),
              (json{{"kind", "drop-paths"},
                    {"token", 7},
                    {"paths", {"C:\\Users\\me\\Été report.pdf", "D:\\scans"}}}));
}

TEST(PageScript, EmbedsOriginAndLabelAsJsonStrings) {
    const std::string script =
        vessa::win32::page_script("http://vessa.localhost", "ma\"in</script>");
    // The label is embedded as a JSON string: the quote is escaped and "</script>" is kept as
    // written.
    EXPECT_NE(script.find(R"(var APP_ORIGIN = "http://vessa.localhost";)"), std::string::npos);
    EXPECT_NE(script.find(R"(var WINDOW_LABEL = "ma\"in</script>";)"), std::string::npos);
    // Both placeholders must have been replaced.
    EXPECT_EQ(script.find("@ORIGIN@"), std::string::npos);
    EXPECT_EQ(script.find("@LABEL@"), std::string::npos);
}

TEST(PageServer, OriginOfReadsSchemeHostAndPort) {
    // Scheme and host are lower-cased, and an explicit port is kept while path and query are
    // dropped. User info, a URL without an authority and an empty host all give an empty origin.
    const std::pair<std::string, std::string> cases[] = {
        {"http://vessa.localhost/index.html", "http://vessa.localhost"},
        {"HTTP://Vessa.LocalHost", "http://vessa.localhost"},
        {"http://vessa.localhost:81/x", "http://vessa.localhost:81"},
        {"http://vessa.localhost?q", "http://vessa.localhost"},
        {"http://me@vessa.localhost/", ""},
        {"about:blank", ""},
        {"http:///x", ""},
    };
    for (const auto& [url, origin] : cases) {
        EXPECT_EQ(vessa::win32::origin_of(url), origin) << url;
    }
}

}  // namespace
