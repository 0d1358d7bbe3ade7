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
    previewPdf: function (pdfPath) {
      return bridge.invoke("pdf_preview", { pdfPath: pdfPath });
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
    onProgress: function (cb) {
      var unlisten = null;
      bridge.listen("pdf:progress", cb).then(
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
    },
  };
})();
