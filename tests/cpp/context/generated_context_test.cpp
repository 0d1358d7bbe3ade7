// The app's generated context against the real page files and configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assets.h"
#include "quillmere_context.h"
#include "test_support.h"

namespace {

// Source folder of the page files, set by the build. The tests compare served bytes with these
// files on disk.
const std::string kRenderer = QUILLMERE_RENDERER_DIR;
// Kept in the same order as ctx.assets, which is byte-wise sorted by path, because the first test
// compares the two lists whole. A new page file must go in at its sorted place.
const char* const kPageFiles[] = {
    "app.js",
    "index.html",
    "modules/add-pdfs.js",
    "modules/api.js",
    "modules/batch-view.js",
    "modules/convert.js",
    "modules/event-bus.js",
    "modules/not-added.js",
    "modules/outcomes.js",
    "modules/preview.js",
    "modules/questions.js",
    "modules/queue.js",
    "modules/settings-sheet.js",
    "modules/toasts.js",
    "modules/util.js",
    "modules/window-frame.js",
    "preload-bridge.js",
    "styles.css",
    "vendor/shared-styles/base.css",
    "vendor/shared-styles/index.css",
    "vendor/shared-styles/tokens.css",
    "vendor/shared-styles/window.css",
    "vendor/vessa-tray-bridge.js",
};

TEST(GeneratedContext, EmbedsEveryPageFile) {
    const auto& ctx = quillmere_context();
    std::vector<std::string> keys;
    for (const auto& a : ctx.assets) {
        keys.emplace_back(a.key);
        EXPECT_LT(a.size, a.decompressed_size) << a.key;  // stored compressed
    }
    std::vector<std::string> expected;
    for (const char* f : kPageFiles) {
        expected.push_back(std::string("/") + f);
    }
    EXPECT_EQ(keys, expected);
}

// Every non-HTML file must come back exactly as on disk, CRLF included, so scripts and styles are
// embedded without normalisation. The CRLF check guards the premise: if a checkout had turned the
// files into LF, the equality would prove nothing about line ends.
TEST(GeneratedContext, ServesScriptsAndStylesByteForByteWithCrlf) {
    for (const char* f : kPageFiles) {
        std::string name = f;
        if (name.ends_with(".html")) {
            continue;
        }
        auto r = vessa::serve_asset(quillmere_context(), "/" + name);
        ASSERT_TRUE(r.ok()) << name << ": " << r.error();
        std::string disk = context_test::read_file(kRenderer + "/" + name);
        EXPECT_EQ(r.value().body, disk) << name;
        EXPECT_NE(disk.find("\r\n"), std::string::npos) << name << " lost its CRLF line ends";
        if (name.ends_with(".js")) {
            // The entry and its modules load as ES modules, which need a JavaScript type.
            EXPECT_EQ(r.value().mime_type, "text/javascript; charset=utf-8") << name;
        }
    }
    auto index_css = vessa::serve_asset(quillmere_context(), "/vendor/shared-styles/index.css");
    ASSERT_TRUE(index_css.ok());
    EXPECT_EQ(index_css.value().mime_type, "text/css; charset=utf-8");
    // The shared-styles index must start at offset 0 with its import line, still ending in CRLF.
    EXPECT_EQ(index_css.value().body.find("@import url(\"./tokens.css\");\r\n"), 0u);
}

// HTML is the one rewritten type. The root, the index itself and an unknown path all get the index
// with its CR bytes removed. They also get a policy whose script-src lists the hashes of app.js,
// preload-bridge.js and the tray bridge, in that order.
TEST(GeneratedContext, ServesIndexWithLfAndTheFullPolicy) {
    const auto& ctx = quillmere_context();
    const std::string expected_policy =
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
        "script-src 'self' " +
        context_test::hash_source_of(context_test::read_file(kRenderer + "/app.js")) + " " +
        context_test::hash_source_of(context_test::read_file(kRenderer + "/preload-bridge.js")) +
        " " +
        context_test::hash_source_of(
            context_test::read_file(kRenderer + "/vendor/vessa-tray-bridge.js"));
    for (const char* request : {"/", "/index.html", "/no/such/page"}) {
        auto r = vessa::serve_asset(ctx, request);
        ASSERT_TRUE(r.ok()) << request;
        EXPECT_EQ(r.value().key, "/index.html");
        EXPECT_EQ(r.value().mime_type, "text/html; charset=utf-8");
        EXPECT_EQ(r.value().csp, expected_policy) << request;
        EXPECT_EQ(r.value().body.find('\r'), std::string::npos);
    }
    std::string disk = context_test::read_file(kRenderer + "/index.html");
    // Removes every CR, not only those before LF, to build the expected body from the file on
    // disk.
    disk.erase(std::remove(disk.begin(), disk.end(), '\r'), disk.end());
    EXPECT_EQ(vessa::serve_asset(ctx, "/").value().body, disk);
}

// Checks each stored hash against the line-end-normalised source of the script at the same index,
// and not against its raw bytes.
TEST(GeneratedContext, HashesScriptsAfterTurningCrlfIntoLf) {
    const auto& ctx = quillmere_context();
    const char* const scripts[] = {"app.js", "preload-bridge.js", "vendor/vessa-tray-bridge.js"};
    ASSERT_EQ(ctx.script_hashes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        std::string content = context_test::read_file(kRenderer + "/" + scripts[i]);
        EXPECT_EQ(ctx.script_hashes[i], context_test::hash_source_of(content)) << scripts[i];
        // The raw CRLF bytes hash differently, so the normalisation is what makes them match.
        EXPECT_NE(ctx.script_hashes[i], context_test::sha256_source(content)) << scripts[i];
        // A SHA-256 digest is 32 bytes, which Base64 writes as 44 characters ending in one '='.
        // Wrapped in quotes with the 'sha256-' prefix, this gives the length checked here and the
        // "='" ending checked next.
        EXPECT_EQ(ctx.script_hashes[i].size(), std::string("'sha256-'").size() + 44);
        EXPECT_EQ(ctx.script_hashes[i].substr(ctx.script_hashes[i].size() - 2), "='");
    }
}

// Checks the configuration carried into the context. The policy here is the base one without
// script hashes; serve_asset appends those for HTML only.
TEST(GeneratedContext, CarriesIdentityWindowIconAndUpdater) {
    const auto& ctx = quillmere_context();
    EXPECT_EQ(ctx.product_name, "Quillmere");
    EXPECT_EQ(ctx.version, "1.0.20");
    EXPECT_EQ(ctx.identifier.size(), 34u);
    EXPECT_EQ(ctx.package_name, "Quillmere");
    EXPECT_EQ(ctx.package_description,
              "Desktop app and CLI to extract text from PDF files into .txt");
    EXPECT_EQ(ctx.app_origin, "vessa://localhost");
    EXPECT_EQ(ctx.csp,
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
              "script-src 'self'");

    ASSERT_EQ(ctx.windows.size(), 1u);
    const auto& w = ctx.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Quillmere");
    // Compared as one vector, so a mismatch prints all five sizes at once.
    EXPECT_EQ(std::vector<int>({w.width, w.height, w.min_width, w.min_height, w.max_width}),
              std::vector<int>({720, 560, 420, 420, 0}));
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.decorations && w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_FALSE(w.transparent || w.always_on_top || w.skip_taskbar || w.center || w.fullscreen ||
                 w.maximized);
    EXPECT_TRUE(w.focus && w.shadow && w.drag_drop_enabled && w.javascript_enabled);

    ASSERT_EQ(ctx.icon_width, 32);
    ASSERT_EQ(ctx.icon_height, 32);
    // 32 by 32 pixels at four bytes each gives 4096 bytes, with alpha as the fourth byte of each
    // pixel.
    ASSERT_EQ(ctx.icon_rgba.size(), 4096u);
    auto alpha = [&](int x, int y) {
        // Row-major indexing: pixel (16, 2) gives (2*32+16)*4+3 = 323.
        return ctx.icon_rgba[static_cast<std::size_t>(y * 32 + x) * 4 + 3];
    };
    EXPECT_EQ(alpha(0, 0), 0);     // transparent rounded corner
    EXPECT_EQ(alpha(16, 2), 255);  // opaque tile
    EXPECT_EQ(alpha(12, 16), 255);

    EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
    // The embedded key must equal the one the build passes for tests.
    EXPECT_EQ(ctx.updater.pubkey, QUILLMERE_TEST_PUBKEY);
    EXPECT_EQ(ctx.updater.install_mode, "passive");
    // Only the form of each endpoint is checked; an empty list passes this loop.
    for (const auto& endpoint : ctx.updater.endpoints) {
        EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
        EXPECT_TRUE(endpoint.ends_with("/releases/latest/download/latest.json")) << endpoint;
    }
}

}  // namespace
