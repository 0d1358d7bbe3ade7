#include "qt/injected_script.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace vessa::qt {
namespace {

// The web channel's client library, shipped as a resource of the Qt WebChannel library.
QString web_channel_library() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// Placeholders: @ORIGIN@, @LABEL@ (JSON strings), @WEBCHANNEL@ (the library, kept private to
// this function scope).
constexpr const char* kApiScript = R"JS(
(function () {
  'use strict';
  var APP_ORIGIN = @ORIGIN@;
  var WINDOW_LABEL = @LABEL@;
  if (window.__VESSA__ !== undefined || window.location.origin !== APP_ORIGIN) {
    return;
  }
  @WEBCHANNEL@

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

  function connect() {
    if (!(window.qt && window.qt.webChannelTransport)) {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      var b = channel.objects.vessa;
      b.reply.connect(onReply);
      b.emitted.connect(onEvent);
      b.reset();
      bridge = b;
      waiting.splice(0).forEach(function (task) { task(b); });
    });
  }
  connect();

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

QString json_string(const QString& text) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

}  // namespace

QString injected_script(const QString& app_origin, const QString& window_label) {
    QString script = QString::fromUtf8(kApiScript);
    script.replace(QStringLiteral("@ORIGIN@"), json_string(app_origin));
    script.replace(QStringLiteral("@LABEL@"), json_string(window_label));
    script.replace(QStringLiteral("@WEBCHANNEL@"), web_channel_library());
    return script;
}

QString drop_paths_script(const QStringList& paths) {
    const QString list = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact));
    return QStringLiteral("window.__vessaDropPaths && window.__vessaDropPaths(%1);").arg(list);
}

}  // namespace vessa::qt
