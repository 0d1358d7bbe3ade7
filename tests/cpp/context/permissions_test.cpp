/*
 * Checks the app's permission set from the quillmere context: which window, origin and operation
 * triples is_allowed accepts, how many operations each named group holds, the ACL rejection text,
 * and which URLs the opener may open. Every test reads the same set through app_set. A change to
 * the configured permissions therefore shows up here as failing cases, each printed with its
 * window, origin and operation.
 */
#include "vessa/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "quillmere_context.h"

namespace {

// Returns a reference to the context's permissions rather than a copy, so every test sees the one
// shared set.
const vessa::Permissions& app_set() {
    return quillmere_context().permissions;
}

TEST(PermissionSet, OpensListedOperationsOnlyToTheMainWindowOnTheAppOrigin) {
    struct Case {
        const char* window;
        const char* origin;
        const char* operation;
        bool allowed;
    };
    // Matching is exact on all three parts. A trailing slash, an added port, another scheme or a
    // capitalised operation name each make the call fail, and so does an empty window or
    // operation.
    const Case cases[] = {
        {"main", "vessa://localhost", "window:minimize", true},
        {"main", "vessa://localhost", "window:maximize", true},
        {"main", "vessa://localhost", "window:unmaximize", true},
        {"main", "vessa://localhost", "window:close", true},
        {"main", "vessa://localhost", "window:is-maximized", true},
        {"main", "vessa://localhost", "window:toggle-maximize", true},
        {"main", "vessa://localhost", "event:listen", true},
        {"main", "vessa://localhost", "event:unlisten", true},
        {"main", "vessa://localhost", "window:destroy", false},   // not in the set
        {"main", "vessa://localhost", "updater:check", false},    // no updater operation
        {"main", "vessa://localhost", "Window:minimize", false},  // exact names
        {"main", "vessa://localhost", "", false},
        {"settings", "vessa://localhost", "window:minimize", false},  // other window
        {"", "vessa://localhost", "window:minimize", false},
        {"main", "https://example.com", "window:minimize", false},  // other origin
        {"main", "vessa://localhost:8080", "window:minimize", false},
        {"main", "vessa://localhost/", "window:minimize", false},
        {"main", "null", "window:minimize", false},
    };
    for (const auto& c : cases) {
        // The streamed triple names the failing case, since the loop gives no case number of its
        // own.
        EXPECT_EQ(vessa::is_allowed(app_set(), c.window, c.origin, c.operation), c.allowed)
            << c.window << " " << c.origin << " " << c.operation;
    }
    // is_app_origin is checked apart from window and operation; here the scheme alone separates
    // the accepted origin from the refused one.
    EXPECT_TRUE(vessa::is_app_origin(app_set(), "vessa://localhost"));
    EXPECT_FALSE(vessa::is_app_origin(app_set(), "http://localhost"));
}

TEST(PermissionSet, HoldsTheHundredAndFourNamedOperations) {
    const auto& ops = app_set().operations;
    EXPECT_EQ(ops.size(), 104u);
    // Building a set drops duplicates, so equal sizes mean no operation name is listed twice.
    EXPECT_EQ(std::set<std::string>(ops.begin(), ops.end()).size(), ops.size());
    std::map<std::string, int> per_group;
    for (const auto& op : ops) {
        auto colon = op.find(':');
        // Every name needs a group prefix before a colon, and ASSERT stops the test at the first
        // name without one.
        ASSERT_NE(colon, std::string::npos) << op;
        ++per_group[op.substr(0, colon)];
    }
    // The group counts add up to 104 (8+4+32+4+8+5+1+23+11+3+3+2), the total checked above.
    const std::map<std::string, int> expected = {{"app", 8},       {"event", 4},  {"window", 32},
                                                 {"webview", 4},   {"path", 8},   {"image", 5},
                                                 {"resources", 1}, {"menu", 23},  {"tray", 11},
                                                 {"autostart", 3}, {"dialog", 3}, {"opener", 2}};
    EXPECT_EQ(per_group, expected);
}

TEST(PermissionSet, RejectionText) {
    EXPECT_EQ(vessa::acl_rejection("window:destroy"), "Command window:destroy not allowed by ACL");
}

TEST(PermissionSet, OpenerOpensOnlyWebMailAndPhoneLinks) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // Accepted are http and https with a host, mailto with an address, and tel, with the scheme's
    // case ignored. Refused are an empty host, a missing "//", file, javascript, the app's own
    // scheme, a bare path and empty input.
    const Case cases[] = {
        {"https://example.com/x", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"mailto:someone@example.com", true},
        {"tel:+15551234", true},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https:example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"vessa://localhost/index.html", false},
        {"/usr/bin/xterm", false},
        {"mailto:", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vessa::is_opener_url_allowed(app_set(), c.url), c.allowed) << c.url;
    }
}

}  // namespace
