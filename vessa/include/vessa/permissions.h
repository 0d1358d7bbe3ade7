#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vessa {

// The shell operations a page may call, as data: one set bound to some window labels and origins.
// Operation names are "<group>:<operation>", e.g. "window:minimize" or "event:listen".
struct Permissions {
    std::string identifier;               // name of the set, for messages and logs
    std::vector<std::string> windows;     // window labels the set applies to ("main")
    std::vector<std::string> origins;     // page origins it applies to ("vessa://localhost")
    std::vector<std::string> operations;  // every allowed shell operation, exact names
    // URL schemes "opener:open-url" may open ("http", "https", "mailto", "tel").
    std::vector<std::string> opener_url_schemes;
};

// True when `operation` is in the set and the call comes from one of its windows showing one of
// its origins. Names are compared exactly (case-sensitive); origins as "scheme://host[:port]".
bool is_allowed(const Permissions& permissions, std::string_view window_label,
                std::string_view origin, std::string_view operation);

// True when `origin` is one of the set's origins (the app's own origin): the application's own
// commands are refused to pages from any other origin.
bool is_app_origin(const Permissions& permissions, std::string_view origin);

// True when `url`'s scheme (before the first ":", compared case-insensitively) is one of the
// set's opener schemes and the URL has something after the colon.
bool is_opener_url_allowed(const Permissions& permissions, std::string_view url);

// The rejection text for a shell operation outside the set or called from elsewhere:
// "Command {} not allowed by ACL".
std::string acl_rejection(std::string_view operation);

}  // namespace vessa
