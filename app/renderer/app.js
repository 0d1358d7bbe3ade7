/*
 * Quillmere's window page: the queue of PDFs, the preview, the output folder, the conversion
 * with per-file progress, and the settings sheet. Every file operation is a native command
 * reached through `window.quillmere` (preload-bridge.js).
 */
(function () {
  "use strict";

  var api = window.quillmere;
  if (!api) {
    return;
  }

  var EMPTY_PREVIEW = "Select a PDF to preview extracted text.";
  var TOAST_MS = 2800;
  var BADGE_CLASS = { running: "run", done: "ok", error: "err", cancelled: "err" };

  function byId(id) {
    return document.getElementById(id);
  }

  var el = {
    settingsBtn: byId("btn-settings"),
    workspace: byId("workspace"),
    addFiles: byId("btn-add-files"),
    addFolder: byId("btn-add-folder"),
    clear: byId("btn-clear"),
    pickOut: byId("btn-pick-out"),
    convert: byId("btn-convert"),
    cancel: byId("btn-cancel"),
    outLabel: byId("out-label"),
    queueLabel: byId("queue-label"),
    queue: byId("queue"),
    reveal: byId("btn-reveal"),
    preview: byId("preview"),
    overlay: byId("settings-overlay"),
    settingsClose: byId("settings-close"),
    aot: byId("setting-aot"),
    minimised: byId("setting-minimised"),
    openDone: byId("setting-open-done"),
    opacity: byId("setting-opacity"),
    opacityOut: byId("setting-opacity-out"),
    settingsMeta: byId("settings-meta"),
    toast: byId("toast"),
  };

  // Working state: in memory only, lost when the page reloads.
  var settings = {
    opacity: 0.94,
    alwaysOnTop: true,
    startMinimised: false,
    outDir: "",
    openWhenDone: false,
  };
  var queue = [];
  var selectedPath = null;
  var converting = false;
  var toastTimer = null;

  // ---- helpers ----------------------------------------------------------------------------

  function fileName(path) {
    return String(path).replace(/^.*[\\/]/, "");
  }

  function isPdfPath(path) {
    return typeof path === "string" && path.toLowerCase().endsWith(".pdf");
  }

  function findItem(path) {
    for (var i = 0; i < queue.length; i++) {
      if (queue[i].path === path) {
        return queue[i];
      }
    }
    return null;
  }

  function plural(n, word) {
    return n + " " + word + (n === 1 ? "" : "s");
  }

  // A rejected native call is not expected (failures come back as results); show its text.
  function rejectionText(err) {
    if (typeof err === "string") {
      return err;
    }
    return err && typeof err.message === "string" ? err.message : "";
  }

  function showToast(message, isError) {
    el.toast.textContent = message;
    el.toast.classList.toggle("error", isError === true);
    el.toast.classList.remove("hidden");
    if (toastTimer !== null) {
      clearTimeout(toastTimer);
    }
    toastTimer = setTimeout(function () {
      toastTimer = null;
      el.toast.classList.add("hidden");
    }, TOAST_MS);
  }

  // ---- transparency -----------------------------------------------------------------------

  function toNumber(value, fallback) {
    var n = NaN;
    if (typeof value === "number") {
      n = value;
    } else if (typeof value === "string" && value.trim() !== "") {
      n = Number(value);
    }
    return Number.isFinite(n) ? n : fallback;
  }

  function clamp(n, lo, hi) {
    return Math.min(hi, Math.max(lo, n));
  }

  function percentFromOpacity(opacity) {
    var n = toNumber(opacity, 0.94);
    if (n === 0) {
      n = 0.94;
    }
    n = clamp(n, 0.35, 1);
    return Math.floor((1 - n) * 100 + 0.5);
  }

  function opacityFromPercent(percent) {
    var n = toNumber(percent, 0);
    var opacity = clamp(1 - n / 100, 0.35, 1);
    return Math.round(opacity * 10000) / 10000;
  }

  // ---- rendering --------------------------------------------------------------------------

  function updateOutLabel() {
    el.outLabel.textContent = settings.outDir
      ? "Output: " + settings.outDir
      : "Output: Documents/Quillmere (default)";
  }

  function updateButtons() {
    var empty = queue.length === 0;
    el.clear.disabled = empty || converting;
    el.convert.disabled = empty || converting;
    el.cancel.classList.toggle("hidden", !converting);
    el.addFiles.disabled = converting;
    el.addFolder.disabled = converting;
    el.pickOut.disabled = converting;
    var selected = selectedPath === null ? null : findItem(selectedPath);
    el.reveal.disabled = !(selected && selected.outPath);
    el.queueLabel.textContent = empty ? "Queue" : "Queue (" + queue.length + ")";
  }

  function detailText(item) {
    var parts = [];
    if (item.pages != null) {
      parts.push(item.pages + " pages");
    }
    if (item.bytes != null) {
      parts.push(item.bytes + " bytes");
    }
    if (item.error) {
      parts.push(item.error);
    } else if (item.outPath) {
      parts.push(fileName(item.outPath));
    }
    return parts.length > 0 ? parts.join(" · ") : item.path;
  }

  function renderRow(item) {
    var row = document.createElement("button");
    row.type = "button";
    row.className = "row" + (item.path === selectedPath ? " active" : "");

    var body = document.createElement("div");
    body.className = "row-body";
    var title = document.createElement("div");
    title.className = "row-title";
    title.textContent = item.name;
    var meta = document.createElement("div");
    meta.className = "row-meta";
    meta.textContent = detailText(item);
    body.append(title, meta);

    var badge = document.createElement("span");
    var badgeClass = Object.prototype.hasOwnProperty.call(BADGE_CLASS, item.status)
      ? BADGE_CLASS[item.status]
      : "";
    badge.className = "badge" + (badgeClass ? " " + badgeClass : "");
    badge.textContent = String(item.status);

    row.append(body, badge);
    row.addEventListener("click", function () {
      selectItem(item.path);
    });
    return row;
  }

  function renderQueue() {
    el.queue.textContent = "";
    if (queue.length === 0) {
      var emptyBlock = document.createElement("div");
      emptyBlock.className = "list-empty";
      emptyBlock.append("No PDFs yet.", document.createElement("br"));
      emptyBlock.append("Add files, a folder, or drop them here.");
      el.queue.append(emptyBlock);
    } else {
      var rows = document.createDocumentFragment();
      queue.forEach(function (item) {
        rows.append(renderRow(item));
      });
      el.queue.append(rows);
    }
    updateButtons();
  }

  // ---- queue ------------------------------------------------------------------------------

  function addPaths(paths) {
    var known = new Set(
      queue.map(function (item) {
        return item.path;
      }),
    );
    var added = 0;
    (Array.isArray(paths) ? paths : []).forEach(function (path) {
      if (typeof path !== "string" || path === "" || known.has(path) || !isPdfPath(path)) {
        return;
      }
      queue.push({ path: path, name: fileName(path), status: "ready" });
      known.add(path);
      added += 1;
    });
    renderQueue();
    if (added > 0 && selectedPath === null) {
      selectItem(queue[0].path);
    }
    if (added > 0) {
      showToast("Added " + plural(added, "PDF"));
    }
  }

  async function selectItem(path) {
    selectedPath = path;
    renderQueue();
    el.preview.textContent = "Extracting…";
    var answer;
    try {
      answer = await api.previewPdf(path);
    } catch (err) {
      answer = { ok: false, error: rejectionText(err) };
    }
    if (selectedPath !== path) {
      return; // another row was selected, or the queue was cleared, meanwhile
    }
    if (!answer || !answer.ok) {
      el.preview.textContent = (answer && answer.error) || "Preview failed.";
      return;
    }
    var item = findItem(path);
    if (item) {
      item.pages = answer.pages;
    }
    var text = answer.text;
    el.preview.textContent =
      typeof text === "string" && text.trim() !== ""
        ? text
        : "(No extractable text - this may be a scanned PDF.)";
    renderQueue();
  }

  async function addFiles() {
    var paths = await api.pickPdfs();
    addPaths(paths);
  }

  async function addFolder() {
    var folder = await api.pickFolder("Choose folder of PDFs");
    if (!folder) {
      return;
    }
    var result = await api.collectPdfs(folder);
    if (!result || !result.ok) {
      showToast((result && result.error) || "Could not read folder", true);
      return;
    }
    addPaths(result.files);
  }

  function clearQueue() {
    queue = [];
    selectedPath = null;
    el.preview.textContent = EMPTY_PREVIEW;
    renderQueue();
  }

  async function pickOutput() {
    var folder = await api.pickFolder("Choose output folder");
    if (!folder) {
      return;
    }
    var record = await api.setSettings({ outDir: folder });
    if (record && typeof record === "object") {
      settings = {}; // the answer is the whole record: it replaces the page's copy
    }
    applySettings(record);
    showToast("Output folder updated");
  }

  // Copies `keys` from a result onto an item; a key the result lacks is removed from the item.
  function copyFields(item, result, keys) {
    keys.forEach(function (key) {
      if (result[key] === undefined) {
        delete item[key];
      } else {
        item[key] = result[key];
      }
    });
  }

  async function convert() {
    if (queue.length === 0 || converting) {
      return;
    }
    converting = true;
    queue.forEach(function (item) {
      item.status = "ready";
      delete item.error;
    });
    renderQueue();

    var payload = {
      files: queue.map(function (item) {
        return item.path;
      }),
    };
    if (settings.outDir) {
      payload.outDir = settings.outDir;
    }
    var result;
    try {
      result = await api.convert(payload);
    } catch (err) {
      result = { ok: false, error: rejectionText(err) };
    }
    converting = false;
    updateButtons();

    if (!result || !result.ok) {
      showToast((result && result.error) || "Convert failed", true);
      return;
    }
    var results = Array.isArray(result.results) ? result.results : [];
    var byPath = new Map();
    results.forEach(function (r) {
      if (r && typeof r.pdfPath === "string") {
        byPath.set(r.pdfPath, r);
      }
    });
    queue.forEach(function (item) {
      var r = byPath.get(item.path);
      if (!r) {
        return;
      }
      if (r.ok) {
        item.status = "done";
        copyFields(item, r, ["pages", "bytes", "outPath"]);
      } else {
        item.status = r.error === "Cancelled." ? "cancelled" : "error";
        copyFields(item, r, ["error", "outPath"]);
      }
    });
    if (result.outDir) {
      settings.outDir = result.outDir;
      updateOutLabel();
    }
    renderQueue();

    var converted = results.filter(function (r) {
      return r && r.ok;
    }).length;
    if (result.cancelled) {
      showToast("Cancelled after " + plural(converted, "file"));
    } else {
      showToast("Converted " + converted + " of " + queue.length);
    }
  }

  function reveal() {
    var item = selectedPath === null ? null : findItem(selectedPath);
    if (item && item.outPath) {
      api.showItemInFolder(item.outPath).catch(function () {
        /* a missing file or a failure shows nothing */
      });
    }
  }

  function onProgress(payload) {
    if (!payload) {
      return;
    }
    var item = findItem(payload.pdfPath);
    if (!item) {
      return;
    }
    item.status = payload.status;
    if (payload.pages != null) {
      item.pages = payload.pages;
    }
    if (payload.bytes != null) {
      item.bytes = payload.bytes;
    }
    if (payload.outPath) {
      item.outPath = payload.outPath;
    }
    if (payload.error) {
      item.error = payload.error;
    }
    renderQueue();
  }

  // ---- drag and drop ----------------------------------------------------------------------

  var dragDepth = 0;

  function onDragOver(event) {
    event.preventDefault();
    el.workspace.classList.add("is-drag");
  }

  async function onDrop(event) {
    event.preventDefault();
    dragDepth = 0;
    el.workspace.classList.remove("is-drag");
    var files = Array.from((event.dataTransfer && event.dataTransfer.files) || []);
    var paths = files
      .map(function (file) {
        return api.getPathForFile(file);
      })
      .filter(function (path) {
        return path !== "";
      });
    if (paths.length === 0) {
      showToast("Could not read dropped paths", true);
      return;
    }
    addPaths(paths.filter(isPdfPath));
    var folders = paths.filter(function (path) {
      return !isPdfPath(path);
    });
    for (var i = 0; i < folders.length; i++) {
      try {
        var result = await api.collectPdfs(folders[i]);
        if (result && result.ok) {
          addPaths(result.files);
        }
      } catch (err) {
        /* a folder that cannot be read is passed over */
      }
    }
  }

  // ---- settings sheet ---------------------------------------------------------------------

  function applySettings(received) {
    var record = received && typeof received === "object" ? received : {};
    Object.assign(settings, record);
    el.aot.checked = !!settings.alwaysOnTop;
    el.minimised.checked = !!settings.startMinimised;
    el.openDone.checked = !!settings.openWhenDone;
    if (Object.prototype.hasOwnProperty.call(record, "opacity")) {
      var percent = percentFromOpacity(settings.opacity);
      el.opacity.value = String(percent);
      el.opacityOut.textContent = percent + "%";
    }
    updateOutLabel();
  }

  function sendSetting(partial) {
    return api.setSettings(partial).then(applySettings);
  }

  function bindToggle(input, key) {
    input.addEventListener("change", function () {
      var partial = {};
      partial[key] = input.checked;
      sendSetting(partial);
    });
  }

  // ---- wiring -----------------------------------------------------------------------------

  el.settingsBtn.addEventListener("click", function () {
    el.overlay.classList.remove("hidden");
  });
  el.settingsClose.addEventListener("click", function () {
    el.overlay.classList.add("hidden");
  });
  el.overlay.addEventListener("click", function (event) {
    if (event.target === el.overlay) {
      el.overlay.classList.add("hidden");
    }
  });
  bindToggle(el.aot, "alwaysOnTop");
  bindToggle(el.minimised, "startMinimised");
  bindToggle(el.openDone, "openWhenDone");
  el.opacity.addEventListener("input", function () {
    el.opacityOut.textContent = el.opacity.value + "%";
  });
  el.opacity.addEventListener("change", function () {
    sendSetting({ opacity: opacityFromPercent(el.opacity.value) });
  });

  el.addFiles.addEventListener("click", addFiles);
  el.addFolder.addEventListener("click", addFolder);
  el.clear.addEventListener("click", clearQueue);
  el.pickOut.addEventListener("click", pickOutput);
  el.convert.addEventListener("click", convert);
  el.cancel.addEventListener("click", function () {
    api.cancel().catch(function () {});
  });
  el.reveal.addEventListener("click", reveal);

  el.workspace.addEventListener("dragenter", function (event) {
    dragDepth += 1;
    onDragOver(event);
  });
  el.workspace.addEventListener("dragover", onDragOver);
  el.workspace.addEventListener("dragleave", function () {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) {
      el.workspace.classList.remove("is-drag");
    }
  });
  el.workspace.addEventListener("drop", onDrop);
  // Outside the workspace nothing may be dropped, and a dropped file must never navigate the
  // window away from the page (the queue would be lost).
  window.addEventListener("dragover", function (event) {
    if (!el.workspace.contains(event.target)) {
      event.preventDefault();
      if (event.dataTransfer) {
        event.dataTransfer.dropEffect = "none";
      }
    }
  });
  window.addEventListener("drop", function (event) {
    event.preventDefault();
  });

  api.onProgress(onProgress);
  api.onSettingsChanged(applySettings);

  api.getState().then(
    function (state) {
      var s = state || {};
      document.body.classList.add("platform-" + s.platform);
      var bridge = window.vessaTrayBridge;
      if (bridge && typeof bridge.bindWindowControls === "function") {
        bridge.bindWindowControls(document);
      }
      if (s.dark === true) {
        document.body.classList.add("dark");
      }
      applySettings(s.settings || {});
      el.settingsMeta.textContent = "Quillmere v" + s.version;
      renderQueue();
    },
    function (err) {
      console.error(err);
    },
  );
})();
