/*
 * Answers the web view's requests for the app's embedded files. A request is served only when its
 * URL's origin, lower-cased, equals the origin built from the context's scheme and host, and only
 * for GET. Query and fragment are cut from the path before serve_asset looks it up, and a found
 * asset comes back with its type, an optional Content-Security-Policy header, nosniff and
 * no-store. Every refusal carries its reason phrase as a plain-text body.
 */
#include "win32/page_server.h"

#include <algorithm>
#include <cctype>

#include "assets.h"

namespace vessa::win32 {
namespace {

std::string lower(std::string_view text) {
    // Lower-cases byte by byte through unsigned char, so bytes above 127 (UTF-8) never reach
    // std::tolower as negative values.
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

PageResponse refusal(int status, std::string reason) {
    PageResponse response;
    response.status = status;
    response.reason = std::move(reason);
    response.headers = "Content-Type: text/plain; charset=utf-8";
    // The body repeats the reason: a 404 answers with the text "Not Found".
    response.body = response.reason;
    return response;
}

}  // namespace

std::string webview_origin(const Context& context) {
    return "http://" + lower(context.scheme) + "." + lower(context.host);
}

std::string origin_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
        return {};
    }
    const auto authority_start = scheme_end + 3;
    auto authority_end = url.find_first_of("/?#", authority_start);
    if (authority_end == std::string_view::npos) {
        authority_end = url.size();
    }
    if (authority_end == authority_start) {
        return {};
    }
    std::string_view authority = url.substr(authority_start, authority_end - authority_start);
    // User information never belongs to an origin; a URL that carries some is not ours.
    if (authority.find('@') != std::string_view::npos) {
        return {};
    }
    return lower(url.substr(0, authority_end));
}

PageResponse serve_page_request(const Context& context, std::string_view method,
                                std::string_view url) {
    if (origin_of(url) != webview_origin(context)) {
        return refusal(403, "Forbidden");
    }
    if (method != "GET") {
        return refusal(405, "Method Not Allowed");
    }
    // The origin check above proved that "://" is present, so adding 3 cannot start from npos.
    const auto path_start = url.find('/', url.find("://") + 3);
    std::string_view path = path_start == std::string_view::npos ? "/" : url.substr(path_start);
    // Both finds may be npos, and then substr keeps the whole path. "/app.js?v=1#top" becomes
    // "/app.js".
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    auto served = serve_asset(context, path, PolicyDelivery::HeaderOnly);
    if (!served) {
        return refusal(404, "Not Found");
    }
    PageResponse response;
    // The status keeps its default of 200.
    response.reason = "OK";
    response.headers = "Content-Type: " + served.value().mime_type;
    if (!served.value().csp.empty()) {
        response.headers += "\r\nContent-Security-Policy: " + served.value().csp;
    }
    response.headers += "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store";
    response.body = std::move(served.value().body);
    return response;
}

}  // namespace vessa::win32
