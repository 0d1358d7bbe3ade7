// vessa-context-gen: writes the build-time context of a vessa application as C++ source.
//
// Reads the configuration file and the page folder, compresses every page file with Brotli,
// computes the script hash sources, paints the window icon and writes one .cpp defining
// `const vessa::Context& <function>()` plus the header declaring it. Outputs are rewritten only
// when their content changes, so an unchanged configuration causes no recompilation.

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "icon_painter.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // keeps the configuration's key order

namespace {

// Any failure of the generator: reported on standard error, exit status 1.
struct GenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    fs::path config;
    fs::path pages;
    fs::path out_cpp;
    fs::path out_header;
    std::string function;
    std::string updater_endpoint;
    std::string updater_pubkey;
    std::string version;  // replaces the configuration's identity version when given
    std::vector<std::pair<int, fs::path>> icon_pngs;  // extra PNG renderings of the icon
};

struct PageFile {
    std::string key;  // "/" + path relative to the page folder, with "/" separators
    std::string served;
    std::string stored;  // Brotli
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw GenError("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_if_changed(const fs::path& path, const std::string& content) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (old == content) {
            return;
        }
    }
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
        throw GenError("cannot write " + path.string());
    }
}

std::string crlf_to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The policy would block inline scripts (no hash is computed for them), so refuse them here
// rather than ship a page that silently does nothing.
void check_no_inline_scripts(const std::string& key, const std::string& html) {
    std::string text = lower(html);
    std::size_t pos = 0;
    while ((pos = text.find("<script", pos)) != std::string::npos) {
        std::size_t after = pos + 7;
        if (after < text.size() &&
            (std::isspace(static_cast<unsigned char>(text[after])) || text[after] == '>')) {
            std::size_t end = text.find('>', after);
            std::string tag =
                text.substr(after, end == std::string::npos ? std::string::npos : end - after);
            if (tag.find("src=") == std::string::npos && tag.find("src =") == std::string::npos) {
                throw GenError("inline script in " + key +
                               ": move it into a script file (the page policy admits only "
                               "hashed script files)");
            }
        }
        pos = after;
    }
}

std::string brotli(const std::string& data, bool text) {
    std::size_t capacity = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(data.size()), 64);
    std::string out(capacity, '\0');
    std::size_t size = capacity;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                               text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw GenError("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

// 'sha256-<standard Base64 with padding>' of the text after CRLF → LF.
std::string hash_source(std::string_view content) {
    std::string normalised = crlf_to_lf(content);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(normalised.data()),
                       normalised.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

std::vector<PageFile> collect_pages(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        throw GenError("page folder not found: " + root.string());
    }
    std::vector<PageFile> pages;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {  // editor and VCS litter is not part of the page
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!it->is_regular_file()) {
            continue;
        }
        PageFile page;
        page.key = "/" + fs::relative(it->path(), root).generic_string();
        page.served = read_file(it->path());
        if (ends_with(lower(page.key), ".html")) {
            page.served = crlf_to_lf(page.served);
            check_no_inline_scripts(page.key, page.served);
        }
        pages.push_back(std::move(page));
    }
    std::sort(pages.begin(), pages.end(),
              [](const PageFile& a, const PageFile& b) { return a.key < b.key; });
    for (auto& page : pages) {
        static const char* const kTextExt[] = {".html", ".js",  ".mjs", ".css",
                                               ".json", ".svg", ".txt", ".map"};
        bool text = std::any_of(std::begin(kTextExt), std::end(kTextExt),
                                [&](const char* ext) { return ends_with(lower(page.key), ext); });
        page.stored = brotli(page.served, text);
    }
    return pages;
}

// A C++ string literal for arbitrary bytes (octal escapes are bounded to three digits).
std::string literal(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c >= 0x20 && c < 0x7f && c != '?') {
                    out.push_back(static_cast<char>(c));
                } else {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\%03o", c);
                    out += buf;
                }
        }
    }
    return out + "\"";
}

std::string byte_array(std::string_view name, std::string_view bytes) {
    std::string out = "constexpr unsigned char " + std::string(name) + "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) {
            out += "\n    ";
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02x,", static_cast<unsigned char>(bytes[i]));
        out += buf;
    }
    if (bytes.empty()) {
        out += "0";  // no zero-length arrays; the recorded size stays 0
    }
    return out + "\n};\n";
}

const json& require(const json& obj, const char* key, const std::string& where) {
    if (!obj.is_object() || !obj.contains(key)) {
        throw GenError("missing " + (where.empty() ? "" : where + ".") + key +
                       " in the configuration");
    }
    return obj.at(key);
}

std::string require_string(const json& obj, const char* key, const std::string& where) {
    const json& v = require(obj, key, where);
    if (!v.is_string() || v.get_ref<const std::string&>().empty()) {
        throw GenError(where + "." + key + " must be a non-empty string");
    }
    return v.get<std::string>();
}

void check_identifier(const std::string& id) {
    std::size_t dots = 0;
    bool valid =
        !id.empty() && id.front() != '.' && id.back() != '.' && id.find("..") == std::string::npos;
    for (char c : id) {
        dots += c == '.';
        valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-');
    }
    if (!valid || dots < 2) {
        throw GenError(
            "identity.identifier must be a reverse-domain name such as "
            "org.example.app: " +
            id);
    }
}

// The pubkey is the Base64 text of a minisign public-key file: a comment line, then the Base64
// of "Ed" + 8-byte key id + 32-byte Ed25519 key.
void check_pubkey(const std::string& pubkey) {
    std::string file(pubkey.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), pubkey.data(),
                          pubkey.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw GenError("updater public key is not Base64");
    }
    file.resize(len);
    std::istringstream lines(file);
    std::string comment, key;
    std::getline(lines, comment);
    std::getline(lines, key);
    unsigned char raw[64];
    std::size_t raw_len = 0;
    if (comment.rfind("untrusted comment:", 0) != 0 ||
        sodium_base642bin(raw, sizeof raw, key.data(), key.size(), nullptr, &raw_len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        raw_len != 42 || raw[0] != 'E' || raw[1] != 'd') {
        throw GenError("updater public key is not the Base64 of a minisign public-key file");
    }
}

void check_endpoint(const std::string& endpoint, const std::string& suffix) {
    if (endpoint.rfind("https://", 0) != 0 || endpoint.size() <= 8 ||
        !ends_with(endpoint, suffix)) {
        throw GenError("updater endpoint must be an https:// address ending in " + suffix + ": " +
                       endpoint);
    }
}

struct WindowField {
    const char* json_key;
    const char* member;
    bool is_bool;
};

constexpr WindowField kWindowFields[] = {
    {"width", "width", false},
    {"height", "height", false},
    {"minWidth", "min_width", false},
    {"minHeight", "min_height", false},
    {"maxWidth", "max_width", false},
    {"maxHeight", "max_height", false},
    {"center", "center", true},
    {"visible", "visible", true},
    {"decorations", "decorations", true},
    {"transparent", "transparent", true},
    {"resizable", "resizable", true},
    {"maximizable", "maximizable", true},
    {"minimizable", "minimizable", true},
    {"closable", "closable", true},
    {"alwaysOnTop", "always_on_top", true},
    {"alwaysOnBottom", "always_on_bottom", true},
    {"skipTaskbar", "skip_taskbar", true},
    {"fullscreen", "fullscreen", true},
    {"maximized", "maximized", true},
    {"focus", "focus", true},
    {"focusable", "focusable", true},
    {"shadow", "shadow", true},
    {"dragDropEnabled", "drag_drop_enabled", true},
    {"contentProtected", "content_protected", true},
    {"visibleOnAllWorkspaces", "visible_on_all_workspaces", true},
    {"incognito", "incognito", true},
    {"zoomHotkeysEnabled", "zoom_hotkeys_enabled", true},
    {"browserExtensionsEnabled", "browser_extensions_enabled", true},
    {"javascriptEnabled", "javascript_enabled", true},
};

std::string window_code(const json& w, std::size_t index, const std::vector<PageFile>& pages) {
    std::string where = "windows[" + std::to_string(index) + "]";
    std::string url = require_string(w, "url", where);
    bool found = std::any_of(pages.begin(), pages.end(),
                             [&](const PageFile& p) { return p.key == "/" + url; });
    if (!found) {
        throw GenError(where + ".url names no page file: " + url);
    }
    std::string out = "    {\n        vessa::WindowConfig w;\n";
    out += "        w.label = " + literal(require_string(w, "label", where)) + ";\n";
    out += "        w.url = " + literal(url) + ";\n";
    out += "        w.title = " + literal(require_string(w, "title", where)) + ";\n";
    for (const auto& field : kWindowFields) {
        if (!w.contains(field.json_key)) {
            continue;  // the WindowConfig default applies
        }
        const json& v = w.at(field.json_key);
        if (field.is_bool ? !v.is_boolean() : !(v.is_number_integer() && v.get<int>() >= 0)) {
            throw GenError(
                where + "." + field.json_key +
                (field.is_bool ? " must be true or false" : " must be a non-negative integer"));
        }
        out += std::string("        w.") + field.member + " = " +
               (field.is_bool ? (v.get<bool>() ? "true" : "false") : std::to_string(v.get<int>())) +
               ";\n";
    }
    for (const auto& [key, value] : w.items()) {
        bool known =
            key == "label" || key == "url" || key == "title" ||
            std::any_of(std::begin(kWindowFields), std::end(kWindowFields),
                        [&name = key](const WindowField& f) { return name == f.json_key; });
        if (!known) {
            throw GenError(where + " has an unknown option: " + key);
        }
    }
    out += "        c.windows.push_back(std::move(w));\n    }\n";
    return out;
}

std::string string_vector_code(const std::string& target, const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += "    " + target + ".emplace_back(" + literal(item) + ");\n";
    }
    return out;
}

std::vector<std::string> string_list(const json& v, const std::string& where) {
    if (!v.is_array()) {
        throw GenError(where + " must be a list of strings");
    }
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
            throw GenError(where + " must be a list of non-empty strings");
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The permission set's operations, written "<group>:<operation>", in configuration order.
std::vector<std::string> operations(const json& perms) {
    const json& groups = require(perms, "operations", "permissions");
    if (!groups.is_object()) {
        throw GenError("permissions.operations must map groups to lists of operations");
    }
    std::vector<std::string> out;
    for (const auto& [group, ops] : groups.items()) {
        for (const auto& op : string_list(ops, "permissions.operations." + group)) {
            std::string name = group + ":" + op;
            if (std::find(out.begin(), out.end(), name) != out.end()) {
                throw GenError("permission listed twice: " + name);
            }
            out.push_back(std::move(name));
        }
    }
    return out;
}

std::string generate(const Options& opt, const std::vector<PageFile>& pages, const json& cfg) {
    const json& identity = require(cfg, "identity", "");
    const json& page_cfg = require(cfg, "pages", "");
    const json& security = require(cfg, "security", "");
    const json& icon_cfg = require(cfg, "icon", "");
    const json& updater = require(cfg, "updater", "");
    const json& perms = require(cfg, "permissions", "");

    std::string identifier = require_string(identity, "identifier", "identity");
    check_identifier(identifier);
    std::string entry = require_string(page_cfg, "entry", "pages");
    if (std::none_of(pages.begin(), pages.end(),
                     [&](const PageFile& p) { return p.key == "/" + entry; })) {
        throw GenError("the entry page " + entry + " is not in the page folder");
    }
    std::string scheme = require_string(page_cfg, "scheme", "pages");
    std::string host = require_string(page_cfg, "host", "pages");

    // Script hash sources, in the configured order.
    std::vector<std::string> hashes;
    for (const auto& name :
         string_list(require(security, "hashedScripts", "security"), "security.hashedScripts")) {
        auto it = std::find_if(pages.begin(), pages.end(),
                               [&](const PageFile& p) { return p.key == "/" + name; });
        if (it == pages.end()) {
            throw GenError("hashed script not in the page folder: " + name);
        }
        hashes.push_back(hash_source(it->served));
    }

    vessa_tools::Rgba accent;
    if (!vessa_tools::parse_hex_colour(require_string(icon_cfg, "accent", "icon"), accent)) {
        throw GenError("icon.accent must be a colour written #rrggbb");
    }
    int icon_w = require(icon_cfg, "width", "icon").get<int>();
    int icon_h = require(icon_cfg, "height", "icon").get<int>();
    if (icon_w < 16 || icon_h < 16 || icon_w > 256 || icon_h > 256) {
        throw GenError("icon size must lie between 16 and 256 pixels");
    }
    auto icon = vessa_tools::paint_app_icon(icon_w, icon_h, accent);
    for (const auto& [size, path] : opt.icon_pngs) {
        std::string error;
        if (!vessa_tools::write_png(path.string(), size, size,
                                    vessa_tools::paint_app_icon(size, size, accent), error)) {
            throw GenError(error);
        }
    }

    std::string suffix = require_string(updater, "endpointPathSuffix", "updater");
    if (!opt.updater_endpoint.empty()) {
        check_endpoint(opt.updater_endpoint, suffix);
    }
    if (opt.updater_pubkey.empty()) {
        throw GenError("no updater public key given (--updater-pubkey)");
    }
    check_pubkey(opt.updater_pubkey);

    std::string out;
    out += "// Generated by vessa-context-gen from " + opt.config.filename().string() +
           " and the page folder. Do not edit.\n";
    out += "#include \"" + opt.out_header.filename().string() + "\"\n\n";
    out += "#include <string_view>\n#include <utility>\n\nnamespace {\n\n";
    out += "// Page files, Brotli-compressed. Stored and served sizes in bytes:\n";
    for (const auto& p : pages) {
        out += "//   " + p.key + ": " + std::to_string(p.stored.size()) + " / " +
               std::to_string(p.served.size()) + "\n";
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out += byte_array("kPage" + std::to_string(i), pages[i].stored);
    }
    out += "\nconstexpr vessa::EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out += "    {std::string_view(" + literal(pages[i].key) + "), kPage" + std::to_string(i) +
               ", " + std::to_string(pages[i].stored.size()) + ", " +
               std::to_string(pages[i].served.size()) + ", {}},\n";
    }
    out += "};\n\n";
    out += "// Window icon: " + std::to_string(icon_w) + " x " + std::to_string(icon_h) +
           " RGBA, straight alpha.\n";
    out += byte_array("kIcon",
                      std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size()));
    out += "\nvessa::Context make_context() {\n    vessa::Context c;\n";
    out += "    c.product_name = " + literal(require_string(identity, "productName", "identity")) +
           ";\n";
    const std::string version =
        opt.version.empty() ? require_string(identity, "version", "identity") : opt.version;
    out += "    c.version = " + literal(version) + ";\n";
    out += "    c.identifier = " + literal(identifier) + ";\n";
    out += "    c.package_name = " + literal(require_string(identity, "packageName", "identity")) +
           ";\n";
    out += "    c.package_description = " +
           literal(require_string(identity, "packageDescription", "identity")) + ";\n";
    out += "    c.scheme = " + literal(scheme) + ";\n";
    out += "    c.host = " + literal(host) + ";\n";
    out += "    c.app_origin = " + literal(scheme + "://" + host) + ";\n";
    out += std::string("    c.with_global_api = ") +
           (page_cfg.value("withGlobalApi", true) ? "true" : "false") + ";\n";
    const json& windows = require(cfg, "windows", "");
    if (!windows.is_array() || windows.empty()) {
        throw GenError("windows must be a non-empty list");
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        out += window_code(windows[i], i, pages);
    }
    out += "    c.csp = " + literal(require_string(security, "csp", "security")) + ";\n";
    out += string_vector_code("c.script_hashes", hashes);
    out += "    c.assets = kAssets;\n";
    out += "    c.icon_rgba = kIcon;\n";
    out += "    c.icon_width = " + std::to_string(icon_w) + ";\n";
    out += "    c.icon_height = " + std::to_string(icon_h) + ";\n";
    if (!opt.updater_endpoint.empty()) {
        out += string_vector_code("c.updater.endpoints", {opt.updater_endpoint});
    }
    out += "    c.updater.pubkey = " + literal(opt.updater_pubkey) + ";\n";
    out += "    c.updater.install_mode = " +
           literal(require_string(updater, "installMode", "updater")) + ";\n";
    out += "    c.permissions.identifier = " +
           literal(require_string(perms, "identifier", "permissions")) + ";\n";
    out += string_vector_code(
        "c.permissions.windows",
        string_list(require(perms, "windows", "permissions"), "permissions.windows"));
    out += string_vector_code(
        "c.permissions.origins",
        string_list(require(perms, "origins", "permissions"), "permissions.origins"));
    out += string_vector_code("c.permissions.operations", operations(perms));
    out += string_vector_code("c.permissions.opener_url_schemes",
                              string_list(require(perms, "openerUrlSchemes", "permissions"),
                                          "permissions.openerUrlSchemes"));
    out += "    return c;\n}\n\n}  // namespace\n\n";
    out += "const vessa::Context& " + opt.function + "() {\n";
    out += "    static const vessa::Context context = make_context();\n";
    out += "    return context;\n}\n";
    return out;
}

std::string header_code(const Options& opt) {
    return "// Generated by vessa-context-gen. Do not edit.\n#pragma once\n\n"
           "#include <vessa/context.h>\n\n"
           "// The build-time context: identity, windows, policy, embedded page files, icon,\n"
           "// updater settings and permission set. Built once, on first call (thread-safe).\n"
           "const vessa::Context& " +
           opt.function + "();\n";
}

Options parse_args(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw GenError("missing value after " + arg);
            }
            return argv[++i];
        };
        if (arg == "--config") {
            opt.config = value();
        } else if (arg == "--pages") {
            opt.pages = value();
        } else if (arg == "--out-cpp") {
            opt.out_cpp = value();
        } else if (arg == "--out-header") {
            opt.out_header = value();
        } else if (arg == "--function") {
            opt.function = value();
        } else if (arg == "--updater-endpoint") {
            opt.updater_endpoint = value();
        } else if (arg == "--updater-pubkey") {
            opt.updater_pubkey = value();
        } else if (arg == "--version") {
            opt.version = value();
        } else if (arg == "--icon-png") {  // SIZE=PATH
            std::string v = value();
            auto eq = v.find('=');
            int size = eq == std::string::npos ? 0 : std::atoi(v.substr(0, eq).c_str());
            if (size < 16 || size > 1024) {
                throw GenError("--icon-png wants SIZE=PATH with SIZE in 16..1024: " + v);
            }
            opt.icon_pngs.emplace_back(size, v.substr(eq + 1));
        } else {
            throw GenError("unknown argument: " + arg);
        }
    }
    if (opt.config.empty() || opt.out_cpp.empty() || opt.out_header.empty() ||
        opt.function.empty()) {
        throw GenError(
            "usage: vessa-context-gen --config FILE [--pages DIR] --out-cpp FILE --out-header "
            "FILE --function NAME [--updater-endpoint URL] [--version VERSION] --updater-pubkey "
            "BASE64 "
            "[--icon-png SIZE=PATH]...");
    }
    return opt;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (sodium_init() < 0) {
            throw GenError("libsodium failed to initialise");
        }
        Options opt = parse_args(argc, argv);
        json cfg;
        try {
            cfg = json::parse(read_file(opt.config));
        } catch (const json::exception& e) {
            throw GenError("cannot parse " + opt.config.string() + ": " + e.what());
        }
        if (opt.pages.empty()) {
            opt.pages = opt.config.parent_path() /
                        require_string(require(cfg, "pages", ""), "folder", "pages");
        }
        auto pages = collect_pages(opt.pages);
        std::string cpp = generate(opt, pages, cfg);
        write_if_changed(opt.out_header, header_code(opt));
        write_if_changed(opt.out_cpp, cpp);
        return 0;
    } catch (const GenError& e) {
        std::fprintf(stderr, "vessa-context-gen: error: %s\n", e.what());
    } catch (const std::exception& e) {  // filesystem and JSON type errors
        std::fprintf(stderr, "vessa-context-gen: error: %s\n", e.what());
    }
    return 1;
}
