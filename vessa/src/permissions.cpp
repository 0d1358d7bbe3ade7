/*
 * Checks page requests against configured permission lists by exact, case-sensitive string match.
 * An operation is allowed only when its window label, origin and operation name are all listed.
 * Opener URLs are judged by their scheme, and web schemes also need a host.
 */
#include "vessa/permissions.h"

#include <algorithm>
#include <cctype>

namespace vessa {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

bool is_allowed(const Permissions& permissions, std::string_view window_label,
                std::string_view origin, std::string_view operation) {
    return contains(permissions.windows, window_label) && contains(permissions.origins, origin) &&
           contains(permissions.operations, operation);
}

bool is_app_origin(const Permissions& permissions, std::string_view origin) {
    return contains(permissions.origins, origin);
}

bool is_opener_url_allowed(const Permissions& permissions, std::string_view url) {
    std::size_t colon = url.find(':');
    // Refuses input with no colon, an empty scheme, or nothing after the colon.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= url.size()) {
        return false;
    }
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
        scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (!contains(permissions.opener_url_schemes, scheme)) {
        return false;
    }
    if (scheme == "http" || scheme == "https") {
        // A web link needs a host: "https://" alone or "https:foo" is refused.
        std::string_view rest = url.substr(colon + 1);
        return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
    }
    return true;
}

std::string acl_rejection(std::string_view operation) {
    return "Command " + std::string(operation) + " not allowed by ACL";
}

}  // namespace vessa
