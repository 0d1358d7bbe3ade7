/*
 * Checks how assets.h builds a page's Content-Security-Policy. build_page_policy makes sure
 * script-src holds 'self' plus the global and page script hashes, and insert_policy_meta puts the
 * policy as a meta element at the start of the page head. The cases compare whole output strings,
 * so directive order, spacing and separators are all part of what is tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "assets.h"

namespace {

// Global hashes, appended in this order after 'self' and before any page hash.
const std::vector<std::string> kHashes = {"'sha256-one='", "'sha256-two='", "'sha256-three='"};

TEST(PagePolicy, AppendsSelfThenGlobalThenPageHashesToScriptSrc) {
    // The page hash always lands last in script-src, after the three global ones.
    const std::string_view page[] = {"'sha256-page='"};
    struct Case {
        const char* configured;
        const char* expected;
    };
    const Case cases[] = {
        {"default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
         "script-src 'self'",
         "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
         "script-src 'self' 'sha256-one=' 'sha256-two=' 'sha256-three=' 'sha256-page='"},
        // 'self' added when absent, and only once when present in any case.
        {"script-src https://cdn.example",
         "script-src https://cdn.example 'self' 'sha256-one=' "
         "'sha256-two=' 'sha256-three=' 'sha256-page='"},
        {"script-src 'SELF'",
         "script-src 'SELF' 'sha256-one=' 'sha256-two=' 'sha256-three=' 'sha256-page='"},
        // No script-src: one is added at the end; the others stay as configured.
        {"default-src 'none'; img-src data:",
         "default-src 'none'; img-src data:; script-src 'self' 'sha256-one=' 'sha256-two=' "
         "'sha256-three=' 'sha256-page='"},
        {"", "script-src 'self' 'sha256-one=' 'sha256-two=' 'sha256-three=' 'sha256-page='"},
        // Stray separators and spaces are dropped; a hash already listed is not repeated.
        {"  default-src   'self' ;; script-src 'sha256-two=' ; upgrade-insecure-requests ",
         "default-src 'self'; script-src 'sha256-two=' 'self' 'sha256-one=' 'sha256-three=' "
         "'sha256-page='; upgrade-insecure-requests"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vessa::build_page_policy(c.configured, kHashes, page), c.expected)
            << c.configured;
    }
}

// With an empty hash list only 'self' is ensured, and a policy without script-src gains
// "script-src 'self'" at its end.
TEST(PagePolicy, WithoutHashesOnlyEnsuresSelf) {
    EXPECT_EQ(vessa::build_page_policy("style-src 'self'; script-src 'self'", {}),
              "style-src 'self'; script-src 'self'");
    EXPECT_EQ(vessa::build_page_policy("style-src 'self'", {}),
              "style-src 'self'; script-src 'self'");
}

TEST(PolicyMeta, GoesFirstIntoHead) {
    // Quotes, angle brackets and ampersands in the policy come out as HTML entities inside the
    // content attribute, as the expected meta shows.
    const std::string policy = "script-src 'self' \"x\" <y> &";
    const std::string meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'self' &quot;x&quot; "
        "&lt;y&gt; &amp;\">";
    struct Case {
        std::string html;
        std::string expected;
    };
    // Tag names match regardless of case, and attributes on head are kept. The meta goes right
    // after the head start tag, before any whitespace or existing children. Without a head, a new
    // head holding the meta is put after the html start tag, else after the doctype, else at the
    // very start.
    const Case cases[] = {
        {"<!doctype html><html><head><title>t</title></head></html>",
         "<!doctype html><html><head>" + meta + "<title>t</title></head></html>"},
        {"<HTML><HEAD data-x=\"1\">\n<meta charset=utf-8></HEAD></HTML>",
         "<HTML><HEAD data-x=\"1\">" + meta + "\n<meta charset=utf-8></HEAD></HTML>"},
        // <header> is not <head>: a head is created after <html>.
        {"<html lang=en><body><header>h</header></body></html>",
         "<html lang=en><head>" + meta + "</head><body><header>h</header></body></html>"},
        {"<!DOCTYPE html>\n<p>bare</p>", "<!DOCTYPE html><head>" + meta + "</head>\n<p>bare</p>"},
        {"<p>fragment</p>", "<head>" + meta + "</head><p>fragment</p>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vessa::insert_policy_meta(c.html, policy), c.expected) << c.html;
    }
}

}  // namespace
