/*
 * Exercises serve_asset, mime_type_for and percent_decode_lossy against a hand-built context whose
 * assets are Brotli-packed by the fixture. Requests are percent-decoded, then matched exactly and
 * case-sensitively against keys. Bare names are also tried with .html and as folders with
 * /index.html, and anything unmatched falls back to /index.html, with no traversal normalisation.
 * Only HTML gets the policy with script hashes appended and, when asked, a meta element. Damaged
 * data and a missing index surface as errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets.h"
#include "test_support.h"

namespace {

// A small context of its own: a page map with names the app does not have.
class PageServer : public ::testing::Test {
  protected:
    // assets_ holds raw pointers into packed, so files_ is filled completely before assets_ is
    // built.
    struct File {
        std::string key;
        std::string content;
        std::string packed;
    };

    void SetUp() override {
        build({"/index.html", "/about.html", "/docs/index.html", "/a b.css", "/caf\xC3\xA9.js",
               "/vendor/app.js", "/app.js"});
    }

    void build(const std::vector<std::string>& keys) {
        files_.clear();
        for (const auto& key : keys) {
            // HTML bodies use LF and all others CRLF, so a test can tell whether a body was
            // altered. Each body contains its own key, so no two files match.
            std::string content = key.ends_with(".html")
                                      ? "<!doctype html>\n<html><head><title>" + key +
                                            "</title></head><body></body></html>\n"
                                      : "// " + key + "\r\nconsole.log(1);\r\n";
            files_.push_back({key, content, context_test::brotli(content)});
        }
        assets_.clear();
        for (const auto& f : files_) {
            assets_.push_back({f.key,
                               reinterpret_cast<const unsigned char*>(f.packed.data()),
                               f.packed.size(),
                               f.content.size(),
                               {}});
        }
        context_.assets = assets_;
        context_.csp = "default-src 'self'; script-src 'self'";
        // A single fake hash shows exactly how hashes are appended to script-src.
        context_.script_hashes = {"'sha256-AAAA'"};
    }

    std::string content_of(const std::string& key) const {
        for (const auto& f : files_) {
            if (f.key == key) {
                return f.content;
            }
        }
        // An empty string for an unknown key.
        return {};
    }

    std::vector<File> files_;
    std::vector<vessa::EmbeddedAsset> assets_;
    vessa::Context context_;
};

// From the cases: one trailing slash is dropped, and an empty or all-slash path means the index.
// /about maps to /about.html and /docs to /docs/index.html. Decoding happens before lookup, so %2f
// becomes a real slash, while ".." and "." segments stay literal and miss.
TEST_F(PageServer, MapsRequestPathsOntoEmbeddedKeys) {
    struct Case {
        const char* request;
        const char* key;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"//", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html/", "/index.html"},
        {"/app.js", "/app.js"},
        {"app.js", "/app.js"},  // no leading "/" is fine too
        {"/app.js/", "/app.js"},
        {"/app.js//", "/index.html"},  // only one trailing "/" goes
        {"/about", "/about.html"},
        {"/about/", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/nothing-here.png", "/index.html"},
        {"/APP.JS", "/index.html"},  // exact, case-sensitive keys
        {"/a%20b.css", "/a b.css"},
        {"/caf%C3%A9.js", "/caf\xC3\xA9.js"},
        {"/caf%c3%a9.js", "/caf\xC3\xA9.js"},
        {"/caf%E9.js", "/index.html"},  // Latin-1 byte: decodes to U+FFFD, no such key
        {"/%61pp.js", "/app.js"},
        // Traversal, plain or encoded, never leaves the map and is not normalised.
        {"/../app.js", "/index.html"},
        {"/../../etc/passwd", "/index.html"},
        {"/vendor/../app.js", "/index.html"},
        {"/%2e%2e/app.js", "/index.html"},
        {"%2e%2e%2fapp.js", "/index.html"},
        {"/..%2fapp.js", "/index.html"},
        {"/vendor%2fapp.js", "/vendor/app.js"},  // an encoded "/" is just a "/" in the key
        {"/./app.js", "/index.html"},
        {"/%00", "/index.html"},
    };
    // Fallbacks succeed too, so every case must be ok, with the body of the key chosen.
    for (const auto& c : cases) {
        auto r = vessa::serve_asset(context_, c.request);
        ASSERT_TRUE(r.ok()) << c.request << ": " << r.error();
        EXPECT_EQ(r.value().key, c.key) << c.request;
        EXPECT_EQ(r.value().body, content_of(c.key)) << c.request;
    }
}

// The policy gains the script hash only on HTML; other types get an empty policy. An unknown
// extension gets the generic binary type.
TEST_F(PageServer, GivesContentTypesAndPolicyOnlyToHtml) {
    auto html = vessa::serve_asset(context_, "/");
    ASSERT_TRUE(html.ok());
    EXPECT_EQ(html.value().mime_type, "text/html; charset=utf-8");
    EXPECT_EQ(html.value().csp, "default-src 'self'; script-src 'self' 'sha256-AAAA'");

    auto js = vessa::serve_asset(context_, "/app.js");
    ASSERT_TRUE(js.ok());
    EXPECT_EQ(js.value().mime_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(js.value().csp, "");
    EXPECT_NE(js.value().body.find("\r\n"), std::string::npos);

    auto css = vessa::serve_asset(context_, "/a%20b.css");
    ASSERT_TRUE(css.ok());
    EXPECT_EQ(css.value().mime_type, "text/css; charset=utf-8");
    EXPECT_EQ(vessa::mime_type_for("/x.bin"), "application/octet-stream");
}

TEST_F(PageServer, AddsThePolicyAsMetaElementOnRequest) {
    auto plain = vessa::serve_asset(context_, "/about");
    auto meta = vessa::serve_asset(context_, "/about", vessa::PolicyDelivery::AlsoMetaElement);
    ASSERT_TRUE(plain.ok() && meta.ok());
    EXPECT_EQ(meta.value().csp, plain.value().csp);
    const std::string tag =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" + plain.value().csp + "\">";
    std::string expected = plain.value().body;
    // The meta tag is expected straight after the first "<head>", which is 6 characters long.
    expected.insert(expected.find("<head>") + 6, tag);
    EXPECT_EQ(meta.value().body, expected);

    auto js = vessa::serve_asset(context_, "/app.js", vessa::PolicyDelivery::AlsoMetaElement);
    ASSERT_TRUE(js.ok());
    EXPECT_EQ(js.value().body, content_of("/app.js"));  // only HTML is touched
}

// Without /index.html the fallback itself fails. The error names the decoded path without its
// leading slash, so "/%2e%2e%2fsecret" reports "../secret". /docs still resolves through its own
// index.
TEST_F(PageServer, FailsWithTheNameWhenNoIndexExists) {
    build({"/app.js", "/docs/index.html"});
    auto missing = vessa::serve_asset(context_, "/missing/");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "asset not found: missing");

    auto root = vessa::serve_asset(context_, "/");
    ASSERT_FALSE(root.ok());
    EXPECT_EQ(root.error(), "asset not found: index.html");

    auto decoded = vessa::serve_asset(context_, "/%2e%2e%2fsecret");
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), "asset not found: ../secret");

    EXPECT_TRUE(vessa::serve_asset(context_, "/docs").ok());
    EXPECT_TRUE(vessa::serve_asset(context_, "/app.js").ok());
}

// Both undecodable bytes and a valid stream whose recorded size (9) differs from its real length
// (10) must fail with the key named.
TEST_F(PageServer, ReportsDamagedEmbeddedData) {
    const unsigned char junk[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
    std::string packed = context_test::brotli("0123456789");
    vessa::EmbeddedAsset assets[] = {
        {"/index.html", junk, sizeof junk, 10, {}},
        // Valid Brotli whose recorded size is wrong.
        {"/short.js", reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), 9, {}},
    };
    context_.assets = assets;
    auto bad = vessa::serve_asset(context_, "/");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "failed to decompress embedded file /index.html");
    auto wrong_size = vessa::serve_asset(context_, "/short.js");
    ASSERT_FALSE(wrong_size.ok());
    EXPECT_EQ(wrong_size.error(), "failed to decompress embedded file /short.js");
}

// Malformed escapes such as a lone % or non-hex digits are kept literally, and %00 yields a real
// NUL. Decoded or raw bytes that are not valid UTF-8 become replacements: one for a truncated
// sequence, and one per byte for overlong, surrogate and out-of-range sequences.
TEST(PercentDecoding, DecodesUtf8AndReplacesInvalidSequences) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain/path.js", "plain/path.js"},
        {"%41%62c", "Abc"},
        {"a%2Fb", "a/b"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"100%", "100%"},
        {"%C3%A9", "\xC3\xA9"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%C3", fffd},
        {"%C3x", fffd + "x"},
        {"%E2%82", fffd},  // a truncated sequence is one replacement
        {"%E2%82%41", fffd + "A"},
        {"%FF", fffd},
        {"%C0%AF", fffd + fffd},                      // overlong "/"
        {"%ED%A0%80", fffd + fffd + fffd},            // surrogate
        {"%F4%90%80%80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE9t\xE9", fffd + "t" + fffd},             // raw invalid bytes in the request
        {"%80abc", fffd + "abc"},
        {std::string("a%00b"), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vessa::percent_decode_lossy(c.in), c.out) << c.in;
    }
}

}  // namespace
