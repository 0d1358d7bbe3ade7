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
  // Bumped by every selection and by Clear: a preview answer is shown only while its own
  // selection is still the latest one.
  var previewSeq = 0;

  // ---- helpers ----------------------------------------------------------------------------

  function fileName(path) {
    return String(path).replace(/^.*[\\/]/, "");
  }

  function isPdfPath(path) {
    return typeof path === "string" && path.toLowerCase().endsWith(".pdf");
  }

  function isRecord(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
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

  // Native commands report failures as results; a call that is rejected anyway shows the
  // rejection's text (or `fallback` when it carries none) in the error toast.
  function rejectionText(err) {
    if (typeof err === "string") {
      return err;
    }
    return err && typeof err.message === "string" ? err.message : "";
  }

  function showRejection(err, fallback) {
    showToast(rejectionText(err) || fallback, true);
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

  // Drops binary noise such as 6.499999999999995 for (1 - 0.935) * 100.
  function snap(n) {
    return Math.round(n * 1e9) / 1e9;
  }

  function percentFromOpacity(opacity) {
    var n = toNumber(opacity, 0.94);
    if (n === 0) {
      n = 0.94;
    }
    n = clamp(n, 0.35, 1);
    return Math.floor(snap((1 - n) * 100) + 0.5);
  }

  function opacityFromPercent(percent) {
    var n = toNumber(percent, 0);
    return snap(clamp(1 - n / 100, 0.35, 1));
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

  function span(className, text) {
    var node = document.createElement("span");
    node.className = className;
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  }

  function renderRow(item) {
    var row = document.createElement("button");
    row.type = "button";
    row.className = "row" + (item.path === selectedPath ? " active" : "");

    var body = span("row-body");
    body.append(span("row-title", item.name), span("row-meta", detailText(item)));

    var badgeClass = Object.prototype.hasOwnProperty.call(BADGE_CLASS, item.status)
      ? BADGE_CLASS[item.status]
      : "";
    var badge = span("badge" + (badgeClass ? " " + badgeClass : ""), String(item.status));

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
    var seq = ++previewSeq;
    selectedPath = path;
    renderQueue();
    el.preview.textContent = "Extracting…";
    var answer;
    try {
      answer = await api.previewPdf(path);
    } catch (err) {
      if (seq === previewSeq) {
        el.preview.textContent = "Preview failed.";
        showRejection(err, "Preview failed.");
      }
      return;
    }
    if (seq !== previewSeq) {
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
    var paths;
    try {
      paths = await api.pickPdfs();
    } catch (err) {
      showRejection(err, "Could not open the file picker");
      return;
    }
    addPaths(paths);
  }

  async function addFolder() {
    var result;
    try {
      var folder = await api.pickFolder("Choose folder of PDFs");
      if (!folder) {
        return;
      }
      result = await api.collectPdfs(folder);
    } catch (err) {
      showRejection(err, "Could not read folder");
      return;
    }
    if (!result || !result.ok) {
      showToast((result && result.error) || "Could not read folder", true);
      return;
    }
    addPaths(result.files);
  }

  function clearQueue() {
    queue = [];
    selectedPath = null;
    previewSeq += 1;
    el.preview.textContent = EMPTY_PREVIEW;
    renderQueue();
  }

  async function pickOutput() {
    var record;
    try {
      var folder = await api.pickFolder("Choose output folder");
      if (!folder) {
        return;
      }
      record = await api.setSettings({ outDir: folder });
    } catch (err) {
      showRejection(err, "Could not save the output folder");
      return;
    }
    if (isRecord(record)) {
      settings = {}; // the answer is the whole record: it replaces the page's copy
    }
    applySettings(record);
    showToast("Output folder updated");
  }

  // Copies `keys` from a result onto an item; a key the result lacks is removed from the item.
  function copyFields(item, result, keys) {
    keys.forEach(function (key) {
      if (result[key] == null) {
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
    var rejection = null;
    try {
      result = await api.convert(payload);
    } catch (err) {
      rejection = err;
    }
    converting = false;
    updateButtons();

    if (rejection !== null) {
      showRejection(rejection, "Convert failed");
      return;
    }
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
    if (typeof result.outDir === "string" && result.outDir !== "") {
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

  function cancel() {
    api.cancel().catch(function (err) {
      showRejection(err, "Could not cancel");
    });
  }

  // Revealing is fire-and-forget: a missing file or a failure shows nothing.
  function reveal() {
    var item = selectedPath === null ? null : findItem(selectedPath);
    if (item && item.outPath) {
      api.showItemInFolder(item.outPath).catch(function () {});
    }
  }

  function onProgress(payload) {
    if (!isRecord(payload)) {
      return;
    }
    var item = findItem(payload.pdfPath);
    if (!item) {
      return;
    }
    if (payload.status != null) {
      item.status = payload.status;
    }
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

  // dragenter/dragleave also fire when the pointer crosses child elements: count the depth so
  // the highlight goes only when the drag leaves the workspace itself.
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
      var result;
      try {
        result = await api.collectPdfs(folders[i]);
      } catch (err) {
        showRejection(err, "Could not read folder");
        continue;
      }
      // A folder that cannot be read (or a file that is no folder) is passed over silently.
      if (result && result.ok) {
        addPaths(result.files);
      }
    }
  }

  // ---- settings sheet ---------------------------------------------------------------------

  function showOpacity(percent) {
    el.opacity.value = String(percent);
    el.opacityOut.textContent = percent + "%";
  }

  function applySettings(received) {
    var record = isRecord(received) ? received : {};
    Object.assign(settings, record);
    el.aot.checked = !!settings.alwaysOnTop;
    el.minimised.checked = !!settings.startMinimised;
    el.openDone.checked = !!settings.openWhenDone;
    // A record without `opacity` leaves the slider where it is (it may be mid-drag).
    if (Object.prototype.hasOwnProperty.call(record, "opacity")) {
      showOpacity(percentFromOpacity(settings.opacity));
    }
    updateOutLabel();
  }

  function sendSetting(partial) {
    api.setSettings(partial).then(applySettings, function (err) {
      // Nothing was stored: put the controls back to the page's copy.
      applySettings({ opacity: settings.opacity });
      showRejection(err, "Could not save settings");
    });
  }

  function bindToggle(input, key) {
    input.addEventListener("change", function () {
      var partial = {};
      partial[key] = input.checked;
      sendSetting(partial);
    });
  }

  // ---- wiring -----------------------------------------------------------------------------

  // The sheet closes on a click on the dimmed area only. A press that starts inside the sheet
  // (dragging the slider out of it, say) and ends outside also yields a click on the overlay.
  var pressOnOverlay = false;

  el.settingsBtn.addEventListener("click", function () {
    el.overlay.classList.remove("hidden");
  });
  el.settingsClose.addEventListener("click", function () {
    el.overlay.classList.add("hidden");
  });
  el.overlay.addEventListener("pointerdown", function (event) {
    pressOnOverlay = event.target === el.overlay;
  });
  el.overlay.addEventListener("click", function (event) {
    if (event.target === el.overlay && pressOnOverlay) {
      el.overlay.classList.add("hidden");
    }
    pressOnOverlay = false;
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
  el.cancel.addEventListener("click", cancel);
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

  // A subscription that fails (no shell API, or refused) is shown like any rejected call.
  function subscribe(start) {
    try {
      var pending = start();
      if (pending && typeof pending.catch === "function") {
        pending.catch(function (err) {
          showRejection(err, "Could not subscribe to updates");
        });
      }
    } catch (err) {
      showRejection(err, "Could not subscribe to updates");
    }
  }

  subscribe(function () {
    api.onProgress(onProgress);
  });
  subscribe(function () {
    return api.onSettingsChanged(applySettings);
  });
  // PDFs opened with Quillmere from the file manager or the command line.
  subscribe(function () {
    return window.vessaTrayBridge.listen("pdf:open", function (p) {
      addPaths(isRecord(p) ? p.files : []);
    });
  });

  api.getState().then(
    function (state) {
      var s = isRecord(state) ? state : {};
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
      showRejection(err, "Could not load the application state");
    },
  );
})();
