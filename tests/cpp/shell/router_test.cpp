/*
 * Tests the call router. classify_call checks a command against one permission set and returns
 * either a call kind or an ACL error. dispatch_app_command passes app commands to a handler and
 * answers "not found" when the handler declines or is missing. operation_group takes the part of
 * an operation name before the colon. The helpers build a set that admits only the "main" window
 * from one origin, and an Invoke with empty object arguments.
 */
#include "router.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_app.h"

namespace vessa {
namespace {

using nlohmann::json;

// Every case below is checked against this one set, so an operation left off this list, such as
// window:destroy, is refused even from the right window and origin.
Permissions main_window_set() {
    Permissions set;
    set.identifier = "main-window-default";
    set.windows = {"main"};
    set.origins = {"vessa://localhost"};
    set.operations = {"event:listen", "event:unlisten", "window:minimize", "window:is-maximized",
                      "window:close"};
    return set;
}

// The defaults are exactly the window and origin the set admits, so each case changes only the
// part it tests.
Invoke call(std::string command, std::string label = "main",
            std::string origin = "vessa://localhost") {
    return Invoke{std::move(command), json::object(), std::move(label), std::move(origin)};
}

TEST(Router, ShellOperationsNeedTheSetTheWindowAndTheOrigin) {
    const auto set = main_window_set();
    struct Case {
        Invoke call;
        bool allowed;
    };
    // Origins are compared whole: an added port or another host fails just as a foreign scheme
    // does.
    const Case cases[] = {
        {call("window:minimize"), true},
        {call("event:listen"), true},
        {call("window:destroy"), false},                                  // not in the set
        {call("Window:minimize"), false},                                 // names are exact
        {call("window:minimize", "settings"), false},                     // another window
        {call("window:minimize", "main", "https://example.org"), false},  // another origin
        {call("window:minimize", "main", "vessa://localhost:8080"), false},
        {call("window:minimize", "main", "vessa://other"), false},
    };
    for (const auto& c : cases) {
        // All cases share one assertion site, so the trace names the failing command, window and
        // origin in the gtest output.
        SCOPED_TRACE(c.call.command + " " + c.call.window_label + " " + c.call.origin);
        auto kind = classify_call(set, c.call);
        if (c.allowed) {
            ASSERT_TRUE(kind.ok()) << kind.error();
            EXPECT_EQ(kind.value(), CallKind::ShellOperation);
        } else {
            ASSERT_FALSE(kind.ok());
            // Each refusal carries the same message, whichever of name, window or origin
            // mismatched.
            EXPECT_EQ(kind.error(), "Command " + c.call.command + " not allowed by ACL");
        }
    }
}

TEST(Router, AppCommandsAreOpenToTheAppOriginOnly) {
    const auto set = main_window_set();
    // pdf_collect is classified as an app command, and the set's window list does not limit it, as
    // the "other" label below shows.
    auto own = classify_call(set, call("pdf_collect"));
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own.value(), CallKind::AppCommand);
    // Any window of the app's own origin may call them.
    EXPECT_TRUE(classify_call(set, call("pdf_collect", "other")).ok());
    // The literal "null" and the empty origin must fail like any other foreign origin.
    for (const char* origin : {"https://example.org", "null", "", "file://", "vessa://evil"}) {
        SCOPED_TRACE(origin);
        auto foreign = classify_call(set, call("pdf_collect", "main", origin));
        ASSERT_FALSE(foreign.ok());
        EXPECT_EQ(foreign.error(), "Command pdf_collect not allowed by ACL");
    }
}

TEST(Router, UnknownAppCommandsAreNotFound) {
    quillmere::testing::FakeApp app;
    // Returning false tells the dispatcher the command is unknown, so the dispatcher sends the
    // not-found reply itself.
    CommandHandler knows_one = [](AppHandle&, const Invoke& c, const Responder& reply) {
        if (c.command != "pdf_collect") {
            return false;
        }
        reply.resolve("ran");
        return true;
    };
    quillmere::testing::Answer ran;
    dispatch_app_command(knows_one, app, call("pdf_collect"), ran.responder("pdf_collect"));
    EXPECT_TRUE(ran.reply.ok);
    EXPECT_EQ(ran.reply.value, json("ran"));

    quillmere::testing::Answer missing;
    // Matching is case-sensitive, so "PDF_collect" falls through to the not-found reply.
    dispatch_app_command(knows_one, app, call("PDF_collect"), missing.responder("PDF_collect"));
    EXPECT_FALSE(missing.reply.ok);
    EXPECT_EQ(missing.reply.value, json("Command PDF_collect not found"));

    quillmere::testing::Answer no_handler;
    // A null handler is handled like one that knows no command at all.
    dispatch_app_command(nullptr, app, call("pdf_collect"), no_handler.responder("pdf_collect"));
    EXPECT_EQ(no_handler.reply.value, json("Command pdf_collect not found"));
}

TEST(Router, OperationGroupIsTheTextBeforeTheColon) {
    EXPECT_EQ(operation_group("window:minimize"), "window");
    EXPECT_EQ(operation_group("opener:open-url"), "opener");
    // A name with no colon yields an empty group, not the whole name.
    EXPECT_EQ(operation_group("pdf_collect"), "");
}

}  // namespace
}  // namespace vessa
