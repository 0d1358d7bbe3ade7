#include "shell/page_api_script.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace vessa::shell {
namespace {

// Placeholders: @ORIGIN@, @LABEL@ (JSON strings), @TRANSPORT@ (the backend's function
// expression, kept private to this function scope).
constexpr std::string_view kApiScript = R"JS(
(function () {
  'use strict';
  var APP_ORIGIN = @ORIGIN@;
  var WINDOW_LABEL = @LABEL@;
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
        var frame = 0;
        var lastX = startX;
        var lastY = startY;
        function follow(move) {
          lastX = move.screenX;
          lastY = move.screenY;
          if (!frame) {
            frame = window.requestAnimationFrame(function () {
              frame = 0;
              b.moveTo(lastX, lastY);
            });
          }
        }
        function stop() {
          window.removeEventListener('mousemove', follow, true);
          window.removeEventListener('mouseup', stop, true);
          b.moveTo(lastX, lastY);
        }
        window.addEventListener('mousemove', follow, true);
        window.addEventListener('mouseup', stop, true);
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
  function baseName(path) {
    var trimmed = path.replace(/\/+$/, '');
    return trimmed.slice(trimmed.lastIndexOf('/') + 1);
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

std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Replaces each placeholder of `text` in one pass, so that inserted text is never searched.
std::string substitute(std::string_view text,
                       const std::array<std::pair<std::string_view, std::string_view>, 3>& values) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        for (const auto& [name, value] : values) {
            if (text.substr(at, name.size()) == name) {
                out += value;
                at += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text[at++];
        }
    }
    return out;
}

}  // namespace

std::string page_api_script(std::string_view app_origin, std::string_view window_label,
                            std::string_view transport) {
    const std::string origin = json_string(app_origin);
    const std::string label = json_string(window_label);
    return substitute(kApiScript,
                      {{{"@ORIGIN@", origin}, {"@LABEL@", label}, {"@TRANSPORT@", transport}}});
}

std::string drop_paths_script(const std::vector<std::string>& paths) {
    const std::string list =
        nlohmann::json(paths).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "window.__vessaDropPaths && window.__vessaDropPaths(" + list + ");";
}

}  // namespace vessa::shell
