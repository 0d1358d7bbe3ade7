#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/permissions.h"

namespace vessa {

// One page file compiled into the executable. `key` starts with "/"; `data` is Brotli-compressed
// and decompresses to exactly `decompressed_size` bytes.
struct EmbeddedAsset {
    std::string_view key;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t decompressed_size = 0;
    // Hash sources ('sha256-…') of the page's own inline scripts; only meaningful for HTML pages.
    std::span<const std::string_view> page_script_hashes;
};

// Options of one window of the configuration. Sizes are logical pixels; 0 means "none".
struct WindowConfig {
    std::string label;
    std::string url;  // page inside the embedded files, e.g. "index.html"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    int max_width = 0;
    int max_height = 0;
    bool center = false;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true;
    bool focusable = true;
    bool shadow = true;
    bool drag_drop_enabled = true;  // the shell takes file drops itself
    bool content_protected = false;
    bool visible_on_all_workspaces = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool javascript_enabled = true;
};

// The updater service's build settings. `endpoints` is empty in a development build.
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;        // Base64 text of a minisign public-key file
    std::string install_mode;  // "passive"
};

// Everything fixed at build time: produced by the generator in tools/, never edited at run time.
struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;  // reverse-domain application identifier
    std::string package_name;
    std::string package_description;

    std::string scheme;           // custom scheme of the app's own origin ("vessa")
    std::string host;             // its host ("localhost")
    std::string app_origin;       // "vessa://localhost"
    bool with_global_api = true;  // expose the script API as window.__VESSA__

    std::vector<WindowConfig> windows;

    std::string csp;                         // the configured policy text
    std::vector<std::string> script_hashes;  // global hash sources, in file order

    std::span<const EmbeddedAsset> assets;

    std::span<const unsigned char> icon_rgba;  // icon_width * icon_height * 4 bytes, row-major RGBA
    int icon_width = 0;
    int icon_height = 0;

    UpdaterConfig updater;
    Permissions permissions;
};

}  // namespace vessa
