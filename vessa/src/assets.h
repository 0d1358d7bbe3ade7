#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vessa/context.h"
#include "vessa/result.h"

namespace vessa {

// One answered page request.
struct AssetResponse {
    std::string key;        // the embedded key that was served, e.g. "/index.html"
    std::string body;       // decompressed content
    std::string mime_type;  // e.g. "text/html; charset=utf-8"
    std::string csp;        // the Content-Security-Policy header value; empty unless HTML
};

// How the computed policy reaches the webview. A backend that cannot set response headers asks
// for the policy to be added to the HTML as a meta element as well (first child of <head>).
enum class PolicyDelivery { HeaderOnly, AlsoMetaElement };

// Serves a request path of the app's own origin from the embedded files. `request_path` is the
// URL's path as requested, still percent-encoded (Qt: QUrl::path(QUrl::FullyEncoded)), without
// query or fragment. One trailing "/" is removed, the rest percent-decoded as UTF-8 (invalid
// sequences become U+FFFD); "" means "index.html"; then the fallbacks "<name>.html",
// "<name>/index.html", "index.html". Keys are matched exactly, so no path can reach anything
// outside the embedded map.
// Fails with "asset not found: {}" (the name) or with a decompression failure.
Result<AssetResponse> serve_asset(const Context& context, std::string_view request_path,
                                  PolicyDelivery delivery = PolicyDelivery::HeaderOnly);

// The page policy: the configured policy with 'self' (if absent), then `global_hashes`, then
// `page_hashes` appended to script-src (added when the policy has none). Other directives stay
// as configured.
std::string build_page_policy(std::string_view configured_csp,
                              std::span<const std::string> global_hashes,
                              std::span<const std::string_view> page_hashes = {});

// Returns `html` with <meta http-equiv="Content-Security-Policy" content="policy"> inserted as
// the first element of <head> (a <head> is created after <html> or at the start when absent).
std::string insert_policy_meta(std::string_view html, std::string_view policy);

// Percent-decodes `text` and reads the result as UTF-8, replacing every invalid sequence with
// U+FFFD. Never fails.
std::string percent_decode_lossy(std::string_view text);

// The content type for a key, by extension ("text/html; charset=utf-8", "text/javascript; …",
// "text/css; …", other known types, else "application/octet-stream").
std::string mime_type_for(std::string_view key);

// Decompresses one embedded file. Fails when the data is not valid Brotli or its size differs
// from `decompressed_size`.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace vessa
