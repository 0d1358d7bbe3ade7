/*
 * Quillmere's page facade: `window.quillmere`, one method per operation the page needs, each
 * mapped onto a command or event of the shell through `vessaTrayBridge`.
 */
(function () {
  "use strict";

  var bridge = window.vessaTrayBridge;
  if (!bridge) {
    console.error("vessaTrayBridge missing — load vendor/vessa-tray-bridge.js first");
    return;
  }

  function prefersDark() {
    return (
      typeof window.matchMedia === "function" &&
      window.matchMedia("(prefers-color-scheme: dark)").matches === true
    );
  }

  // Subscribes `cb` to `event`; returns the function that ends the subscription.
  function listenTo(event, cb) {
    var unlisten = null;
    bridge.listen(event, cb).then(
      function (fn) {
        unlisten = fn;
      },
      function (err) {
        console.error(err);
      },
    );
    return function () {
      if (typeof unlisten === "function") {
        unlisten();
      }
    };
  }

  window.quillmere = {
    getState: async function () {
      var state = await bridge.getAppState();
      return Object.assign({}, state, { dark: prefersDark() });
    },
    getSettings: function () {
      return bridge.getSettings();
    },
    setSettings: function (partial) {
      return bridge.setSettings(partial);
    },
    pickPdfs: function () {
      return bridge.invoke("dialog_pick_pdfs", {});
    },
    pickFolder: function (title) {
      return bridge.invoke("dialog_pick_folder", { title: title ? title : "Choose folder" });
    },
    collectPdfs: function (inputPath) {
      return bridge.invoke("pdf_collect", { inputPath: inputPath });
    },
    // `password`: for a locked PDF, as typed; sent with this call only.
    previewPdf: function (pdfPath, password) {
      var args = { pdfPath: pdfPath };
      if (typeof password === "string") {
        args.password = password;
      }
      return bridge.invoke("pdf_preview", args);
    },
    // The answer to a batch's "pdf:password" question: the password, or null to skip the file.
    answerPassword: function (requestId, password) {
      return bridge.invoke("pdf_password", {
        requestId: requestId,
        password: typeof password === "string" ? password : null,
      });
    },
    convert: function (payload) {
      return bridge.invoke("pdf_convert", { payload: payload == null ? {} : payload });
    },
    cancel: function () {
      return bridge.invoke("pdf_cancel", {});
    },
    showItemInFolder: function (filePath) {
      return bridge.invoke("shell_show_item", { filePath: filePath });
    },
    // Ends Quillmere, as Quit in the tray menu does.
    quit: function () {
      return bridge.invoke("app_quit", {});
    },
    openPath: function (targetPath) {
      return bridge.invoke("shell_open_path", { targetPath: targetPath });
    },
    // The shell gives dropped files their full path; anything else yields "".
    getPathForFile: function (file) {
      try {
        if (file && typeof file.path === "string" && file.path.length > 0) {
          return file.path;
        }
      } catch (err) {
        /* an unreadable member counts as no path */
      }
      return "";
    },
    onSettingsChanged: function (cb) {
      return bridge.onSettingsChanged(cb);
    },
    onPasswordRequest: function (cb) {
      return listenTo("pdf:password", cb);
    },
    onProgress: function (cb) {
      return listenTo("pdf:progress", cb);
    },
  };
})();
