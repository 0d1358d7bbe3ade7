// The page file server: maps a request path of the app's own origin onto the embedded files.
#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace vessa {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Gives the value 0 to 15 of one hex digit in either case, or -1 for any other character, which
// callers test with >= 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Valid UTF-8 passes unchanged; each maximal ill-formed subpart becomes one U+FFFD.
std::string utf8_lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // `need` is the number of continuation bytes the lead byte asks for; `lo` and `hi` narrow
        // only the first of them, so that E0 requires A0..BF (no overlong forms), ED stops at 9F
        // (no surrogates), F0 starts at 90 and F4 stops at 8F (nothing above U+10FFFF).
        int need = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c == 0xE0) {
            need = 2;
            lo = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            need = 2;
        } else if (c == 0xED) {  // no surrogates
            need = 2;
            hi = 0x9F;
        } else if (c == 0xF0) {
            need = 3;
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            need = 3;
        } else if (c == 0xF4) {  // nothing above U+10FFFF
            need = 3;
            hi = 0x8F;
        } else {
            // Bytes 80..C1 and F5..FF never start a sequence, so each becomes its own U+FFFD.
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < in.size()) {
            auto b = static_cast<unsigned char>(in[j]);
            bool ok = got == 0 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) {
                break;
            }
            ++j;
            ++got;
        }
        // A cut-off sequence becomes a single U+FFFD, and `i = j` resumes at the byte that broke
        // it, so that byte is read again as a possible lead byte: "\xE2\x82A" gives U+FFFD then
        // "A".
        if (got == need) {
            out.append(in.substr(i, j - i));
        } else {
            out += kReplacement;
        }
        i = j;
    }
    return out;
}

// Linear search with exact key equality; null when no embedded file has that key.
const EmbeddedAsset* find_asset(const Context& context, std::string_view key) {
    auto it = std::find_if(context.assets.begin(), context.assets.end(),
                           [key](const EmbeddedAsset& a) { return a.key == key; });
    return it == context.assets.end() ? nullptr : &*it;
}

// Only `s` is lowered, so `suffix` must be given in lower case: "APP.JS" matches ".js".
bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) {
        return false;
    }
    auto tail = s.substr(s.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape is decoded only when both following characters are hex digits, so "%4" at the
        // end or "%zz" is copied byte for byte; decoded bytes may form any value, including "/"
        // from "%2F", and the whole result is then made valid UTF-8.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes.push_back(
                static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);  // a lone "%" stays as it is
        }
    }
    return utf8_lossy(bytes);
}

std::string mime_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
    }};
    // The first matching extension in table order wins; an unlisted or missing extension gives the
    // generic binary type.
    for (const auto& [ext, type] : kTypes) {
        if (ends_with_ci(key, ext)) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    // The buffer is exactly the recorded size; `size` goes in as its capacity and comes back as
    // the bytes written.
    std::string out(asset.decompressed_size, '\0');
    std::size_t size = out.size();
    // The output buffer has exactly the recorded size: longer data fails as well as corrupt data.
    auto result = BrotliDecoderDecompress(asset.size, asset.data, &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    // Output shorter than the recorded size fails too, so a body is returned only when its length
    // matches exactly.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decompressed_size) {
        return Err{"failed to decompress embedded file " + std::string(asset.key)};
    }
    return out;
}

Result<AssetResponse> serve_asset(const Context& context, std::string_view request_path,
                                  PolicyDelivery delivery) {
    std::string_view path = request_path;
    // One trailing slash is dropped and then one leading slash: "/docs/" becomes the name "docs",
    // while "" and "/" become "index.html".
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::string decoded = percent_decode_lossy(path);
    std::string name = decoded.empty()          ? std::string("index.html")
                       : decoded.front() == '/' ? decoded.substr(1)
                                                : decoded;

    // Keys are compared exactly: "..", "." or encoded separators never walk anywhere.
    const EmbeddedAsset* asset = find_asset(context, "/" + name);
    // Candidates are tried in order until one is found: for "docs" these are "/docs",
    // "/docs.html", "/docs/index.html", then "/index.html", so any unknown path serves the root
    // page and the error below occurs only when no "/index.html" is embedded.
    for (const std::string& fallback :
         {"/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")}) {
        if (asset != nullptr) {
            break;
        }
        asset = find_asset(context, fallback);
    }
    if (asset == nullptr) {
        return Err{"asset not found: " + name};
    }

    // A decompression failure is returned with its own message.
    auto body = decompress_asset(*asset);
    if (!body) {
        return Err{body.error()};
    }
    AssetResponse response;
    response.key = std::string(asset->key);
    response.body = std::move(body).value();
    response.mime_type = mime_type_for(asset->key);
    // Only HTML files get a page policy, built from the app's policy, its script hashes and this
    // page's own hashes; the policy is always set on the response and is written into the body as
    // a meta element only when asked.
    if (ends_with_ci(asset->key, ".html")) {
        response.csp =
            build_page_policy(context.csp, context.script_hashes, asset->page_script_hashes);
        if (delivery == PolicyDelivery::AlsoMetaElement) {
            response.body = insert_policy_meta(response.body, response.csp);
        }
    }
    return response;
}

}  // namespace vessa
