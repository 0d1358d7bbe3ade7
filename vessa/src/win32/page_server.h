#pragma once

#include <string>
#include <string_view>

#include "vessa/context.h"

namespace vessa::win32 {

// The page's origin on WebView2: the app's scheme and host as a host name of the plain http
// scheme ("http://vessa.localhost"). WebView2 serves it only through WebResourceRequested, so
// no request of it ever leaves the process, and Chromium counts *.localhost as a secure context.
std::string webview_origin(const Context& context);

// The origin "scheme://host[:port]" of an absolute URL, lower-cased; empty when it has none.
std::string origin_of(std::string_view url);

// One answer of the page server, ready for CreateWebResourceResponse.
struct PageResponse {
    int status = 200;
    std::string reason;   // "OK", "Not Found", …
    std::string headers;  // "Name: value" lines joined with "\r\n"
    std::string body;
};

// Answers one request of the web view: GET requests of the app's origin with the embedded file
// (type, Content-Security-Policy header for HTML, no caching by intermediaries); every other
// origin 403, other methods 405, unknown files 404.
PageResponse serve_page_request(const Context& context, std::string_view method,
                                std::string_view url);

}  // namespace vessa::win32
