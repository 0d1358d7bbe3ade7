/*
 * vessa-tray-bridge: the tray base's bridge between a page and the vessa shell.
 *
 * Publishes one global, `vessaTrayBridge`: command calls, event subscriptions, the current
 * window's actions, title-bar button wiring and the tray base's own commands and events.
 * It keeps no state; every member reaches the shell's script API (`__VESSA__`) afresh.
 */
(function (root) {
  "use strict";

  function shellApi() {
    var api = root.__VESSA__;
    if (!api || !api.core) {
      throw new Error("Vessa API not available (enable withGlobalVessa)");
    }
    return api;
  }

  function getCurrentWindow() {
    var api = shellApi();
    if (api.webviewWindow && typeof api.webviewWindow.current === "function") {
      return api.webviewWindow.current();
    }
    if (api.window && typeof api.window.current === "function") {
      return api.window.current();
    }
    throw new Error("Vessa window API not available");
  }

  // The page's own close: only a fallback, the shell's window is what should go away.
  function pageClose() {
    try {
      root.close();
    } catch (err) {
      /* nothing left to try */
    }
  }

  // Runs one action on the window handle; a rejection (or a synchronous throw) runs `onFailure`.
  function act(handle, method, onFailure) {
    return new Promise(function (resolve) {
      resolve(handle[method]());
    }).catch(function () {
      if (onFailure) {
        onFailure();
      }
    });
  }

  async function invoke(cmd, args) {
    return shellApi().core.invoke(cmd, args == null ? {} : args);
  }

  function listen(event, handler) {
    return shellApi().event.listen(event, function (envelope) {
      handler(envelope ? envelope.payload : undefined);
    });
  }

  function closeCurrentWindow() {
    var handle;
    try {
      handle = getCurrentWindow();
    } catch (err) {
      pageClose();
      return Promise.resolve();
    }
    return act(handle, typeof handle.destroy === "function" ? "destroy" : "close", pageClose);
  }

  function closeWindow() {
    var handle;
    try {
      handle = getCurrentWindow();
    } catch (err) {
      pageClose();
      return Promise.resolve();
    }
    return act(handle, "close", pageClose);
  }

  function minimizeWindow() {
    var handle;
    try {
      handle = getCurrentWindow();
    } catch (err) {
      return Promise.resolve();
    }
    return act(handle, "minimize", null);
  }

  async function toggleMaximizeWindow() {
    try {
      var handle = getCurrentWindow();
      var maximized = await handle.isMaximized();
      return await (maximized ? handle.unmaximize() : handle.maximize());
    } catch (err) {
      return undefined;
    }
  }

  function bindWindowControls(scope) {
    var base = scope || root.document;
    var buttons = base.querySelectorAll("[data-window-action]");
    Array.prototype.forEach.call(buttons, function (button) {
      if (button.dataset.windowBound === "1") {
        return;
      }
      button.dataset.windowBound = "1";
      button.addEventListener("click", function (event) {
        event.preventDefault();
        var action = button.getAttribute("data-window-action");
        if (action === "minimize") {
          minimizeWindow();
        } else if (action === "maximize") {
          toggleMaximizeWindow();
        } else if (action === "close") {
          closeWindow();
        }
      });
    });
  }

  root.vessaTrayBridge = {
    invoke: invoke,
    listen: listen,
    getCurrentWindow: getCurrentWindow,
    closeCurrentWindow: closeCurrentWindow,
    closeWindow: closeWindow,
    minimizeWindow: minimizeWindow,
    toggleMaximizeWindow: toggleMaximizeWindow,
    bindWindowControls: bindWindowControls,
    getSettings: function () {
      return invoke("settings_get");
    },
    setSettings: function (partial) {
      return invoke("settings_set", { partial: partial });
    },
    getAppState: function () {
      return invoke("app_get_state");
    },
    onSettingsChanged: function (cb) {
      return listen("settings:changed", cb);
    },
    onTrayAction: function (cb) {
      return listen("tray:action", cb);
    },
    onCheckUpdates: function (cb) {
      return listen("tray:check-updates", cb);
    },
    onUpdaterStatus: function (cb) {
      return listen("updater:status", cb);
    },
  };
})(typeof window !== "undefined" ? window : globalThis);
