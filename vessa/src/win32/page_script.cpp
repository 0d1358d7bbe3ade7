#include "win32/page_script.h"

#include <nlohmann/json.hpp>

namespace vessa::win32 {
namespace {

// Placeholders: @ORIGIN@, @LABEL@ (JSON strings).
//
// Messages to the host are objects: {kind: "call", id, cmd, args} (args as JSON text),
// {kind: "reset"} when a document starts, {kind: "drag"} on a press over a drag region and
// {kind: "drop", token} with the dropped File objects as additional objects. The host answers
// {kind: "reply", id, ok, value}, {kind: "event", event, payload} and
// {kind: "drop-paths", token, paths}.
constexpr const char* kScript = R"JS(
(function () {
  'use strict';
  var APP_ORIGIN = @ORIGIN@;
  var WINDOW_LABEL = @LABEL@;
  var webview = window.chrome && window.chrome.webview;
  if (window.__VESSA__ !== undefined || window.location.origin !== APP_ORIGIN || !webview) {
    return;
  }
  var post = webview.postMessage.bind(webview);

  // Reply ids carry a per-document prefix so that a late reply never reaches a new document.
  var session = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var sequence = 0;
  var pending = new Map();
  var listeners = new Map();
  var nextListener = 1;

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
      post({ kind: 'call', id: id, cmd: String(cmd), args: text });
    });
  }

  function onReply(message) {
    var call = pending.get(message.id);
    if (!call) {
      return;
    }
    pending.delete(message.id);
    (message.ok ? call.resolve : call.reject)(message.value === undefined ? null : message.value);
  }

  function onEvent(message) {
    Array.from(listeners.entries()).forEach(function (entry) {
      var id = entry[0];
      var listener = entry[1];
      if (listener.event !== message.event || !listener.active) {
        return;
      }
      try {
        listener.handler({ event: message.event, id: id, payload: message.payload });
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

  var drops = new Map();
  var nextDrop = 1;

  webview.addEventListener('message', function (event) {
    var message = event.data;
    if (!message || typeof message !== 'object') {
      return;
    }
    if (message.kind === 'reply') {
      onReply(message);
    } else if (message.kind === 'event') {
      onEvent(message);
    } else if (message.kind === 'drop-paths') {
      var finish = drops.get(message.token);
      drops.delete(message.token);
      if (finish) {
        finish(Array.isArray(message.paths) ? message.paths : []);
      }
    }
  });
  post({ kind: 'reset' });

  // Drag regions: a primary press over an element whose nearest -webkit-app-region says "drag"
  // hands the move to the window (the caption's own move loop); a double click there toggles
  // maximise.
  function appRegion(element) {
    for (var node = element; node && node.nodeType === 1; node = node.parentElement) {
      var region = window.getComputedStyle(node).webkitAppRegion;
      if (region === 'drag' || region === 'no-drag') {
        return region;
      }
    }
    return 'none';
  }
  window.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || appRegion(event.target) !== 'drag') {
      return;
    }
    event.preventDefault();
    if (event.detail === 2) {
      invoke('window:toggle-maximize', { label: WINDOW_LABEL }).catch(function () {});
    } else if (event.detail === 1) {
      post({ kind: 'drag' });
    }
  }, true);

  // Dropped files: WebView2 gives the page File objects without paths. The drop is held back,
  // its files go to the host (which reads their paths), and the same drop is then dispatched
  // again to its target with each File carrying `path`.
  window.addEventListener('drop', function (event) {
    if (event.__vessaPaths || !event.dataTransfer || !webview.postMessageWithAdditionalObjects) {
      return;
    }
    var files = Array.prototype.slice.call(event.dataTransfer.files || []);
    if (files.length === 0) {
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    var target = event.target;
    var init = { bubbles: true, cancelable: true, clientX: event.clientX, clientY: event.clientY,
                 screenX: event.screenX, screenY: event.screenY };
    var token = nextDrop++;
    drops.set(token, function (paths) {
      files.forEach(function (file, i) {
        if (typeof paths[i] === 'string' && paths[i] !== '') {
          try {
            Object.defineProperty(file, 'path', { value: paths[i], configurable: true });
          } catch (error) {
            console.error(error);
          }
        }
      });
      var again = new DragEvent('drop', init);
      var transfer = { files: files, items: [], types: ['Files'], dropEffect: 'copy',
                       effectAllowed: 'all', getData: function () { return ''; } };
      Object.defineProperty(again, 'dataTransfer', { value: transfer });
      Object.defineProperty(again, '__vessaPaths', { value: true });
      (target && target.isConnected ? target : document).dispatchEvent(again);
    });
    webview.postMessageWithAdditionalObjects({ kind: 'drop', token: token }, files);
  }, true);
})();
)JS";

void replace(std::string& text, const std::string& placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

std::string page_script(const std::string& origin, const std::string& window_label) {
    std::string script = kScript;
    const auto json = [](const std::string& text) {
        return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    replace(script, "@ORIGIN@", json(origin));
    replace(script, "@LABEL@", json(window_label));
    return script;
}

}  // namespace vessa::win32
