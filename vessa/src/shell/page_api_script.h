#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vessa/path_text.h"

namespace vessa::shell {

// The script a backend runs at document creation in the main world of every page of a window:
// the page's script API `window.__VESSA__` (vessa/script_api.md), drag regions with double-click
// maximise, and the `path` of dropped files. It does nothing on pages of another origin.
//
// `transport` is the backend's part: a JavaScript function expression that the API calls once,
// at document creation, with a `host` object, and that carries calls, replies and events between
// the page and the shell:
//
//   host.onReply(id, ok, json)  the answer to call `id`: ok true resolves, false rejects; `json`
//                               is the value as JSON text.
//   host.onEvent(name, json)    an event for the page's listeners of `name`; `json` is the
//                               payload as JSON text.
//   host.ready(link)            the transport is connected and the shell has forgotten the
//                               listeners of the window's previous document (a new document
//                               resets them before its first call). Calls made earlier wait and
//                               go out now, in order.
//
// `link`, handed to `ready`, has these methods; none returns anything:
//
//   link.call(id, command, argsJson)  a command call: `id` is a text unique to this document,
//                                     `argsJson` the argument object as JSON text. The shell
//                                     answers each call exactly once through host.onReply.
//   link.beginMove(x, y, done)        a primary-button press on a drag region at screen point
//                                     (x, y): the shell starts a window-manager move and calls
//                                     done(true), or calls done(false) when it cannot, and the
//                                     page then reports the pointer with moveTo until release.
//   link.moveTo(x, y)                 moves the window so that the press point follows (x, y).
//   link.beginResize(edges, x, y, done), link.resizeTo(x, y)   optional: the same for a press
//                                     on an edge or corner of a frameless window (`edges`: 1
//                                     left, 2 top, 4 right, 8 bottom, or-ed). A link without
//                                     them leaves resizing to the platform's own frame.
//
// The Qt backend's transport is a QWebChannel object; a message-passing webview (postMessage
// out, a message event in) serialises the same calls as JSON messages, e.g.
// {"kind":"call","id":…,"command":…,"args":…} out and {"kind":"reply"|"event",…} in.
//
// `path_style` says how the backend's platform writes the paths of dropped files, so that a
// file's name is matched against the right last component: on Windows "\" and "/" separate
// components, on POSIX only "/" does and a file name may hold a backslash.
std::string page_api_script(std::string_view app_origin, std::string_view window_label,
                            std::string_view transport, PathStyle path_style);

// The script that hands the local paths of the files being dragged over the page to the
// API's drop listener.
std::string drop_paths_script(const std::vector<std::string>& paths);

}  // namespace vessa::shell
