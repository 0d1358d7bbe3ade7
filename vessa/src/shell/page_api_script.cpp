/*
 * Builds the page-side script by filling four placeholders in a fixed JavaScript template, plus a
 * small script that pushes dragged file paths into it. The template installs window.__VESSA__ once
 * per document, and only on the app's origin. It queues calls until the transport's ready hands it
 * a link, matches replies to calls by a per-document id, and passes each event to the listeners
 * the shell has confirmed. It also handles edge resizing, drag-region moves and the path of
 * dropped files. When the shell cannot start a window-manager move or resize, it follows the
 * pointer itself.
 */
#include "shell/page_api_script.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace vessa::shell {
namespace {

// Placeholders: @ORIGIN@, @LABEL@, @SEPARATORS@ (JSON strings; the separators are the characters
// that end a path component), @TRANSPORT@ (the backend's function expression, kept private to
// this function scope).
constexpr std::string_view kApiScript = R"JS(
(function () {
  'use strict';
  var APP_ORIGIN = @ORIGIN@;
  var WINDOW_LABEL = @LABEL@;
  var PATH_SEPARATORS = @SEPARATORS@;
  if (window.__VESSA__ !== undefined || window.location.origin !== APP_ORIGIN) {
    return;
  }
  // Reply ids carry a per-document prefix so that a late reply never reaches a new document.
  var session = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var sequence = 0;
  var pending = new Map();
  var listeners = new Map();
  var nextListener = 1;
  var bridge = null;
  var waiting = [];

  function withBridge(task) {
    if (bridge) {
      task(bridge);
    } else {
      waiting.push(task);
    }
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(String(error && error.message ? error.message : error));
        return;
      }
      if (typeof text !== 'string') {
        reject('arguments of command ' + String(cmd) + ' are not JSON');
        return;
      }
      var id = session + ':' + (++sequence);
      pending.set(id, { resolve: resolve, reject: reject });
      withBridge(function (b) { b.call(id, String(cmd), text); });
    });
  }

  function parse(json) {
    try {
      return JSON.parse(json);
    } catch (error) {
      return null;
    }
  }

  function onReply(id, ok, json) {
    var call = pending.get(id);
    if (!call) {
      return;
    }
    pending.delete(id);
    (ok ? call.resolve : call.reject)(parse(json));
  }

  function onEvent(name, json) {
    var payload = parse(json);
    Array.from(listeners.entries()).forEach(function (entry) {
      var id = entry[0];
      var listener = entry[1];
      if (listener.event !== name || !listener.active) {
        return;
      }
      try {
        listener.handler({ event: name, id: id, payload: payload });
      } catch (error) {
        console.error(error);
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return Promise.reject('listen needs a handler function');
    }
    var name = String(event);
    var id = nextListener++;
    listeners.set(id, { event: name, handler: handler, active: false });
    return invoke('event:listen', { event: name, handler: id }).then(
      function () {
        var entry = listeners.get(id);
        if (entry) {
          entry.active = true;
        }
        var removed = false;
        return function unlisten() {
          if (removed) {
            return Promise.resolve();
          }
          removed = true;
          listeners.delete(id);
          return invoke('event:unlisten', { event: name, eventId: id }).then(function () {});
        };
      },
      function (error) {
        listeners.delete(id);
        throw error;
      });
  }

  function windowHandle(label) {
    function act(operation) {
      return function () {
        return invoke('window:' + operation, { label: label }).then(function () {});
      };
    }
    return Object.freeze({
      label: label,
      close: act('close'),
      destroy: act('destroy'),
      minimize: act('minimize'),
      maximize: act('maximize'),
      unmaximize: act('unmaximize'),
      isMaximized: function () {
        return invoke('window:is-maximized', { label: label }).then(Boolean);
      },
    });
  }

  var current = windowHandle(WINDOW_LABEL);

  Object.defineProperty(window, '__VESSA__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen }),
      webviewWindow: Object.freeze({ current: function () { return current; } }),
      window: Object.freeze({
        current: function () { return current; },
        getAll: function () {
          return invoke('window:get-all', {}).then(function (labels) {
            return (Array.isArray(labels) ? labels : []).map(windowHandle);
          });
        },
      }),
    }),
    enumerable: true,
  });

  // The backend's transport (see page_api_script.h): it connects to the shell and hands over its
  // link once the shell has forgotten the listeners of any previous document.
  (@TRANSPORT@)({
    onReply: onReply,
    onEvent: onEvent,
    ready: function (link) {
      bridge = link;
      waiting.splice(0).forEach(function (task) { task(link); });
    },
  });

  // Follows the pointer from (x, y) until the primary button is released: `apply(x, y)` with its
  // screen position at most once a frame and once more at the release, then `done` (if any).
  function followPointer(x, y, apply, done) {
    var frame = 0;
    function follow(move) {
      x = move.screenX;
      y = move.screenY;
      if (!frame) {
        frame = window.requestAnimationFrame(function () {
          frame = 0;
          apply(x, y);
        });
      }
    }
    function stop() {
      window.removeEventListener('mousemove', follow, true);
      window.removeEventListener('mouseup', stop, true);
      apply(x, y);
      if (done) {
        done();
      }
    }
    window.addEventListener('mousemove', follow, true);
    window.addEventListener('mouseup', stop, true);
  }

  // Resize edges: where the link can resize the window (a frameless Qt window), a primary press
  // within EDGE pixels of the page's border resizes it by that edge, or by the corner within
  // CORNER pixels of one; hovering there shows the resize pointer. Not while maximised (the
  // window then fills the screen's work area).
  var EDGE = 5;
  var CORNER = 12;
  var CURSORS = { 1: 'ew-resize', 4: 'ew-resize', 2: 'ns-resize', 8: 'ns-resize',
                  3: 'nwse-resize', 12: 'nwse-resize', 6: 'nesw-resize', 9: 'nesw-resize' };
  var canResize = false;
  var resizeStyle = null;
  withBridge(function (b) {
    canResize = typeof b.beginResize === 'function';
  });
  function fillsScreen() {
    return window.outerWidth >= window.screen.availWidth &&
           window.outerHeight >= window.screen.availHeight;
  }
  function edgesAt(x, y) {
    if (!canResize || fillsScreen()) {
      return 0;
    }
    var w = window.innerWidth;
    var h = window.innerHeight;
    var edges = 0;
    var nearX = x < CORNER ? 1 : (x >= w - CORNER ? 4 : 0);
    var nearY = y < CORNER ? 2 : (y >= h - CORNER ? 8 : 0);
    if (x < EDGE) { edges |= 1; }
    if (x >= w - EDGE) { edges |= 4; }
    if (y < EDGE) { edges |= 2; }
    if (y >= h - EDGE) { edges |= 8; }
    // Within a corner's reach of an edge: the corner.
    if (edges !== 0) {
      edges |= ((edges & 5) !== 0 ? nearY : nearX);
    }
    return edges;
  }
  function showResizeCursor(edges) {
    var cursor = CURSORS[edges] || '';
    if (!cursor) {
      if (resizeStyle) {
        resizeStyle.remove();
        resizeStyle = null;
      }
      return;
    }
    if (!resizeStyle) {
      resizeStyle = document.createElement('style');
    }
    resizeStyle.textContent = '*{cursor:' + cursor + ' !important}';
    if (!resizeStyle.isConnected) {
      (document.head || document.documentElement).appendChild(resizeStyle);
    }
  }
  var resizing = false;
  window.addEventListener('mousemove', function (event) {
    if (!resizing && event.buttons === 0) {
      showResizeCursor(edgesAt(event.clientX, event.clientY));
    }
  }, true);
  document.addEventListener('mouseleave', function () {
    if (!resizing) {
      showResizeCursor(0);
    }
  });
  window.addEventListener('mousedown', function (event) {
    var edges = event.button === 0 ? edgesAt(event.clientX, event.clientY) : 0;
    if (edges === 0) {
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    resizing = true;
    var lastX = event.screenX;
    var lastY = event.screenY;
    withBridge(function (b) {
      b.beginResize(edges, lastX, lastY, function (native) {
        if (native) {
          resizing = false;
          showResizeCursor(0);
          return;
        }
        // No window manager resize: follow the pointer ourselves until the button is released.
        followPointer(lastX, lastY, function (x, y) { b.resizeTo(x, y); }, function () {
          resizing = false;
        });
      });
    });
  }, true);

  // Drag regions: a primary press over an element whose nearest -webkit-app-region says "drag"
  // moves the window; a double click there toggles maximise.
  function appRegion(element) {
    for (var node = element; node && node.nodeType === 1; node = node.parentElement) {
      var region = window.getComputedStyle(node).webkitAppRegion;
      if (region === 'drag' || region === 'no-drag') {
        return region;
      }
    }
    return 'none';
  }

  var pressed = false;
  window.addEventListener('mouseup', function () { pressed = false; }, true);
  window.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || appRegion(event.target) !== 'drag') {
      return;
    }
    event.preventDefault();
    if (event.detail === 2) {
      invoke('window:toggle-maximize', { label: WINDOW_LABEL }).catch(function () {});
      return;
    }
    if (event.detail !== 1) {
      return;
    }
    pressed = true;
    var startX = event.screenX;
    var startY = event.screenY;
    withBridge(function (b) {
      b.beginMove(startX, startY, function (moving) {
        if (moving || !pressed) {
          return;
        }
        // No window manager move: follow the pointer ourselves until the button is released.
        followPointer(startX, startY, function (x, y) { b.moveTo(x, y); }, null);
      });
    });
  });

  // Dropped files: the shell sends the local paths of what is being dragged; each File of the
  // drop gets the path whose last component matches its name, in order.
  var dropPaths = [];
  Object.defineProperty(window, '__vessaDropPaths', {
    value: function (paths) {
      dropPaths = Array.isArray(paths) ? paths.filter(function (p) { return typeof p === 'string'; }) : [];
    },
  });
  // The last component of a path; trailing separators are ignored.
  function baseName(path) {
    var end = path.length;
    while (end > 0 && PATH_SEPARATORS.indexOf(path[end - 1]) !== -1) {
      end -= 1;
    }
    var start = end;
    while (start > 0 && PATH_SEPARATORS.indexOf(path[start - 1]) === -1) {
      start -= 1;
    }
    return path.slice(start, end);
  }
  window.addEventListener('drop', function (event) {
    var files = event.dataTransfer ? event.dataTransfer.files : null;
    if (!files) {
      return;
    }
    var used = new Set();
    Array.prototype.forEach.call(files, function (file) {
      for (var i = 0; i < dropPaths.length; i += 1) {
        if (!used.has(i) && baseName(dropPaths[i]) === file.name) {
          used.add(i);
          try {
            Object.defineProperty(file, 'path', { value: dropPaths[i], configurable: true });
          } catch (error) {
            console.error(error);
          }
          return;
        }
      }
    });
  }, true);
})();
)JS";

// Turns text into a JSON string literal, so quotes or backslashes in an origin or label are
// escaped rather than ending the literal inside the script.
std::string json_string(std::string_view text) {
    // No indentation and ensure_ascii off: non-ASCII characters are written as they are, and
    // invalid UTF-8 bytes become U+FFFD instead of making dump throw.
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Replaces each placeholder of `text` in one pass, so that inserted text is never searched.
std::string substitute(std::string_view text,
                       const std::array<std::pair<std::string_view, std::string_view>, 4>& values) {
    std::string out;
    // Reserving the template's size covers most of the output; the string grows past it as values
    // longer than their placeholders are appended.
    out.reserve(text.size());
    std::size_t at = 0;
    // Each step copies either one placeholder's value or one template character, so the loop takes
    // at most text.size() steps.
    while (at < text.size()) {
        bool replaced = false;
        // The first matching name wins; none of the four names is a prefix of another, so their
        // order does not change the result.
        for (const auto& [name, value] : values) {
            // substr clamps at the end of text, so near the end a shorter slice simply fails to
            // compare equal.
            if (text.substr(at, name.size()) == name) {
                // The value goes to out and never back into text, so a label containing "@ORIGIN@"
                // stays literal instead of being expanded again.
                out += value;
                at += name.size();
                replaced = true;
                break;
            }
        }
        // No placeholder starts here: copy one character and move on.
        if (!replaced) {
            out += text[at++];
        }
    }
    return out;
}

}  // namespace

// The template returns early when window.__VESSA__ already exists or the page's origin differs
// from app_origin, so a second run, or a run on a page of another origin, does nothing.
std::string page_api_script(std::string_view app_origin, std::string_view window_label,
                            std::string_view transport, PathStyle path_style) {
    // The script compares this with window.location.origin by exact string equality, so app_origin
    // has to be written as the browser serialises an origin: scheme and host, with no path or
    // trailing slash.
    const std::string origin = json_string(app_origin);
    // Becomes the label of window.__VESSA__.window.current() and of the window:toggle-maximize
    // call that a double click on a drag region sends.
    const std::string label = json_string(window_label);
    // The script's baseName strips trailing separators, then takes the text back to the previous
    // separator. In Windows style, C:\docs\a.txt gives a.txt. In POSIX style, /tmp/x\y gives x\y,
    // so a File named x\y still finds its path, and /tmp/dir/ gives dir.
    const std::string separators = json_string(path_style == PathStyle::windows ? "\\/" : "/");
    // The transport goes in as raw code, not as a JSON string: the template wraps it in
    // parentheses and calls it once with the host object, so it must be a JavaScript function
    // expression.
    return substitute(kApiScript, {{{"@ORIGIN@", origin},
                                    {"@LABEL@", label},
                                    {"@SEPARATORS@", separators},
                                    {"@TRANSPORT@", transport}}});
}

// Serialises the paths as a JSON array; a path with invalid UTF-8 is sent with U+FFFD in place of
// the bad bytes.
std::string drop_paths_script(const std::vector<std::string>& paths) {
    const std::string list =
        nlohmann::json(paths).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The guard makes this do nothing on pages where the template returned early and never defined
    // __vessaDropPaths. Each call replaces the previous list. At the drop, each File takes the
    // first unused path whose last component equals its name, so two files of the same name take
    // their paths in list order.
    return "window.__vessaDropPaths && window.__vessaDropPaths(" + list + ");";
}

}  // namespace vessa::shell
