#include "win32/page_script.h"

#include "shell/page_api_script.h"

namespace vessa::win32 {
namespace {

// The WebView2 transport of the page's script API (shell/page_api_script.h): calls and the
// page's other news go out with chrome.webview.postMessage as objects, {kind: "call", id,
// command, args} (args as JSON text), {kind: "reset"} when a document starts, {kind: "drag"}
// on a press over a drag region and {kind: "drop", token} with the dropped File objects as
// additional objects; the host answers with PostWebMessageAsJson: {kind: "reply", id, ok,
// value}, {kind: "event", event, payload} and {kind: "drop-paths", token, paths}.
constexpr const char* kTransport = R"JS(function (host) {
  var webview = window.chrome && window.chrome.webview;
  if (!webview) {
    return;
  }
  var post = webview.postMessage.bind(webview);
  var drops = new Map();
  var nextDrop = 1;

  webview.addEventListener('message', function (event) {
    var message = event.data;
    if (!message || typeof message !== 'object') {
      return;
    }
    if (message.kind === 'reply') {
      host.onReply(message.id, message.ok === true, JSON.stringify(message.value === undefined ? null : message.value));
    } else if (message.kind === 'event') {
      host.onEvent(message.event, JSON.stringify(message.payload === undefined ? null : message.payload));
    } else if (message.kind === 'drop-paths') {
      var finish = drops.get(message.token);
      drops.delete(message.token);
      if (finish) {
        finish(Array.isArray(message.paths) ? message.paths : []);
      }
    }
  });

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

  post({ kind: 'reset' });
  host.ready({
    call: function (id, command, argsJson) {
      post({ kind: 'call', id: id, command: command, args: argsJson });
    },
    // The window runs the caption's own move loop: the page need not follow the pointer.
    beginMove: function (x, y, done) {
      post({ kind: 'drag' });
      done(true);
    },
    moveTo: function () {},
  });
})JS";

}  // namespace

std::string page_script(const std::string& origin, const std::string& window_label) {
    return shell::page_api_script(origin, window_label, kTransport, PathStyle::windows);
}

}  // namespace vessa::win32
