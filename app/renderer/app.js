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
    ocr: byId("setting-ocr"),
    hint: byId("hint"),
    opacity: byId("setting-opacity"),
    opacityOut: byId("setting-opacity-out"),
    settingsMeta: byId("settings-meta"),
    toast: byId("toast"),
    passwordOverlay: byId("password-overlay"),
    passwordForm: byId("password-form"),
    passwordTitle: byId("password-title"),
    passwordInput: byId("password-input"),
    passwordError: byId("password-error"),
    passwordSkip: byId("password-skip"),
  };

  // Working state: in memory only, lost when the page reloads.
  var settings = {
    opacity: 0.94,
    alwaysOnTop: true,
    startMinimised: false,
    outDir: "",
    openWhenDone: false,
    ocr: false,
  };
  var queue = [];
  // The queue's items by path, for the lookups that every progress event makes.
  var itemsByPath = new Map();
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
    return itemsByPath.get(path) || null;
  }

  function indexOfPath(path) {
    for (var i = 0; i < queue.length; i++) {
      if (queue[i].path === path) {
        return i;
      }
    }
    return -1;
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

  function setDisabled(button, disabled) {
    if (button.disabled !== disabled) {
      button.disabled = disabled;
    }
  }

  function setText(node, text) {
    if (node.textContent !== text) {
      node.textContent = text;
    }
  }

  function canTakeFocus(control) {
    return !control.disabled && !control.classList.contains("hidden");
  }

  // Where the keyboard focus goes when the control holding it is disabled or hidden: during a
  // batch to Cancel, from Reveal to the queue, else to Convert, or to Add PDFs… when the queue
  // is empty. Without this the focus would fall back to the page body.
  function focusSuccessor(control) {
    var candidates = [];
    if (converting) {
      candidates.push(el.cancel);
    }
    if (control === el.reveal && tabStop !== null) {
      candidates.push(tabStop);
    }
    candidates.push(el.convert, el.addFiles);
    for (var i = 0; i < candidates.length; i++) {
      if (canTakeFocus(candidates[i])) {
        return candidates[i];
      }
    }
    return null;
  }

  function updateButtons() {
    var focused = document.activeElement;
    var empty = queue.length === 0;
    setDisabled(el.clear, empty || converting);
    setDisabled(el.convert, empty || converting);
    if (el.cancel.classList.contains("hidden") === converting) {
      el.cancel.classList.toggle("hidden", !converting);
    }
    setDisabled(el.addFiles, converting);
    setDisabled(el.addFolder, converting);
    setDisabled(el.pickOut, converting);
    var selected = selectedPath === null ? null : findItem(selectedPath);
    setDisabled(el.reveal, !(selected && selected.outPath));
    setText(el.queueLabel, empty ? "Queue" : "Queue (" + queue.length + ")");

    var controls = [el.clear, el.convert, el.cancel, el.addFiles, el.addFolder, el.pickOut, el.reveal];
    var active = document.activeElement;
    if (
      controls.indexOf(focused) >= 0 &&
      !canTakeFocus(focused) &&
      (active === focused || active === document.body || active === null)
    ) {
      var next = focusSuccessor(focused);
      if (next !== null) {
        next.focus();
      }
    }
  }

  // "2 of 2 pages have no text — scanned?" for an item with pages that are pictures whose text
  // was not recognised; "" otherwise.
  function noTextText(item) {
    var without = Number(item.pagesWithoutText) || 0;
    var unread = without - (Number(item.pagesRecognised) || 0);
    if (unread <= 0) {
      return "";
    }
    var of = item.pages != null ? " of " + item.pages : "";
    var noun = (item.pages != null ? Number(item.pages) : without) === 1 ? " page" : " pages";
    return without + of + noun + (without === 1 ? " has" : " have") + " no text — scanned?";
  }

  function detailText(item) {
    var parts = [];
    if (item.pages != null) {
      parts.push(item.pages + " pages");
    }
    if (item.bytes != null) {
      parts.push(item.bytes + " bytes");
    }
    var noText = noTextText(item);
    if (noText) {
      parts.push(noText);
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

  // The rows on screen, by path. A render changes only what differs on the rows that stay, so
  // the row with the keyboard focus keeps it, a click whose press and release straddle a render
  // still reaches its row, and a progress event costs one row however long the queue is.
  var rows = new Map();
  var pathOfRow = new WeakMap();
  // The one row that Tab stops at: the selected row, else the first. The others are reached
  // with the arrow keys.
  var tabStop = null;

  function createRow(item) {
    var row = document.createElement("button");
    row.type = "button";
    row.className = "row";
    row.tabIndex = -1;
    row.setAttribute("role", "option");
    row.setAttribute("aria-selected", "false");
    var body = span("row-body");
    var title = span("row-title", item.name);
    var meta = span("row-meta");
    var badge = span("badge");
    body.append(title, meta);
    row.append(body, badge);
    pathOfRow.set(row, item.path);
    return { row: row, meta: meta, badge: badge, active: false, detail: null, status: null };
  }

  function updateRow(entry, item) {
    var active = item.path === selectedPath;
    if (entry.active !== active) {
      entry.active = active;
      entry.row.classList.toggle("active", active);
      entry.row.setAttribute("aria-selected", String(active));
    }
    var detail = detailText(item);
    if (entry.detail !== detail) {
      entry.detail = detail;
      entry.meta.textContent = detail;
    }
    var status = String(item.status);
    if (entry.status !== status) {
      entry.status = status;
      var badgeClass = Object.prototype.hasOwnProperty.call(BADGE_CLASS, item.status)
        ? BADGE_CLASS[item.status]
        : "";
      entry.badge.className = "badge" + (badgeClass ? " " + badgeClass : "");
      entry.badge.textContent = status;
    }
  }

  function updateTabStop() {
    var entry = (selectedPath !== null && rows.get(selectedPath)) || null;
    if (entry === null && queue.length > 0) {
      entry = rows.get(queue[0].path) || null;
    }
    var next = entry === null ? null : entry.row;
    if (next === tabStop) {
      return;
    }
    if (tabStop !== null) {
      tabStop.tabIndex = -1;
    }
    if (next !== null) {
      next.tabIndex = 0;
    }
    tabStop = next;
  }

  // Brings the rows of these paths up to date, and the buttons with them.
  function renderRows(paths) {
    paths.forEach(function (path) {
      var entry = path === null ? undefined : rows.get(path);
      var item = path === null ? null : findItem(path);
      if (entry && item) {
        updateRow(entry, item);
      }
    });
    updateTabStop();
    updateButtons();
  }

  function renderQueue() {
    if (queue.length === 0) {
      if (rows.size > 0 || el.queue.querySelector(".list-empty") === null) {
        el.queue.textContent = "";
        rows.clear();
        var emptyBlock = document.createElement("div");
        emptyBlock.className = "list-empty";
        emptyBlock.append("No PDFs yet.", document.createElement("br"));
        emptyBlock.append("Add files, a folder, or drop them here.");
        el.queue.append(emptyBlock);
      }
    } else {
      rows.forEach(function (entry, path) {
        if (!itemsByPath.has(path)) {
          entry.row.remove();
          rows.delete(path);
        }
      });
      var emptyShown = el.queue.querySelector(".list-empty");
      if (emptyShown !== null) {
        emptyShown.remove();
      }
      // Rows follow the queue's order; a row already in its place is never moved (moving it
      // would take the keyboard focus away from it).
      var previous = null;
      queue.forEach(function (item) {
        var entry = rows.get(item.path);
        if (!entry) {
          entry = createRow(item);
          rows.set(item.path, entry);
        }
        updateRow(entry, item);
        var expected = previous === null ? el.queue.firstChild : previous.nextSibling;
        if (entry.row !== expected) {
          el.queue.insertBefore(entry.row, expected);
        }
        previous = entry.row;
      });
    }
    updateTabStop();
    updateButtons();
  }

  // Moves the keyboard focus to the row of `path` and scrolls the queue just enough to show it.
  function focusRow(path) {
    var entry = rows.get(path);
    if (!entry) {
      return;
    }
    entry.row.focus({ preventScroll: true });
    var box = entry.row.getBoundingClientRect();
    var view = el.queue.getBoundingClientRect();
    var viewBottom = Math.min(view.bottom, view.top + el.queue.clientHeight);
    // Whole pixels, rounded outwards, so that a row at a half-pixel position is fully shown.
    if (box.top < view.top) {
      el.queue.scrollTop -= Math.ceil(view.top - box.top);
    } else if (box.bottom > viewBottom) {
      el.queue.scrollTop += Math.ceil(box.bottom - viewBottom);
    }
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
      var item = { path: path, name: fileName(path), status: "ready" };
      queue.push(item);
      itemsByPath.set(path, item);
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

  // While an arrow key is held down the selection moves at the key's repeat rate: the preview
  // is asked for once, for the row where the key is released, not for every row passed.
  var heldPreview = null;

  // Selects the item of `path` and previews it; with `held`, the preview waits for the key's
  // release (releaseHeldPreview).
  function selectItem(path, held) {
    var seq = ++previewSeq;
    dropQuestions(isStalePreviewQuestion);
    var previous = selectedPath;
    selectedPath = path;
    renderRows([previous, path]);
    el.preview.textContent = "Extracting…";
    heldPreview = held === true ? path : null;
    if (heldPreview === null) {
      showPreview(path, seq);
    }
  }

  function releaseHeldPreview() {
    var path = heldPreview;
    heldPreview = null;
    if (path !== null && path === selectedPath) {
      selectItem(path);
    }
  }

  // `password`: typed for a locked PDF; the reference is dropped once the call has gone out.
  async function showPreview(path, seq, password) {
    var answer;
    try {
      var pending = api.previewPdf(path, password);
      password = undefined;
      answer = await pending;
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
      if (answer && PASSWORD_CODES.indexOf(answer.code) >= 0) {
        askPreviewPassword(path, seq, answer.code === "password-wrong");
      }
      return;
    }
    var item = findItem(path);
    if (item) {
      item.pages = answer.pages;
      copyFields(item, answer, ["pagesWithoutText", "pagesRecognised"]);
    }
    var text = answer.text;
    el.preview.textContent =
      typeof text === "string" && text.trim() !== ""
        ? text
        : "(No extractable text - this may be a scanned PDF.)";
    renderRows([path]);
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
    showLeftOut(result);
  }

  // PDFs of a folder whose names are not valid text cannot be queued: the toast names them.
  function showLeftOut(result) {
    var names = Array.isArray(result.leftOut) ? result.leftOut : [];
    if (names.length > 0) {
      showToast(
        (names.length === 1
          ? "1 PDF was left out, as its name is not valid text: "
          : names.length + " PDFs were left out, as their names are not valid text: ") +
          names.join(", "),
        true,
      );
    }
  }

  function clearQueue() {
    queue = [];
    itemsByPath.clear();
    selectedPath = null;
    previewSeq += 1;
    dropQuestions(isStalePreviewQuestion);
    el.preview.textContent = EMPTY_PREVIEW;
    renderQueue();
  }

  // Delete on a row: the PDF leaves the queue, never the disk. The row after it (or, for the
  // last row, the one before) takes its place, its selection and the keyboard focus. A running
  // batch works on the list it was started with, so nothing leaves the queue until it ends.
  function removeItem(path) {
    if (converting) {
      showToast("PDFs can be removed once the conversion has finished");
      return;
    }
    var index = indexOfPath(path);
    if (index < 0) {
      return;
    }
    if (queue.length === 1) {
      clearQueue();
      el.addFiles.focus();
      return;
    }
    queue.splice(index, 1);
    itemsByPath.delete(path);
    var next = queue[Math.min(index, queue.length - 1)].path;
    if (path === selectedPath) {
      selectedPath = null;
      renderQueue();
      selectItem(next);
    } else {
      renderQueue();
    }
    focusRow(next);
  }

  // The queue from the keyboard: Up and Down move the selection, Home and End go to the first
  // and the last row, Delete takes the row's PDF out of the queue.
  function onQueueKey(event) {
    var path = pathOfRow.get(event.target);
    if (path === undefined || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) {
      return;
    }
    var index = indexOfPath(path);
    var target;
    switch (event.key) {
      case "ArrowDown":
        target = Math.min(queue.length - 1, index + 1);
        break;
      case "ArrowUp":
        target = Math.max(0, index - 1);
        break;
      case "Home":
        target = 0;
        break;
      case "End":
        target = queue.length - 1;
        break;
      case "Delete":
        event.preventDefault();
        removeItem(path);
        return;
      default:
        return;
    }
    event.preventDefault();
    if (index < 0) {
      return;
    }
    var targetPath = queue[target].path;
    if (targetPath !== selectedPath) {
      selectItem(targetPath, event.repeat);
    }
    focusRow(targetPath);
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
      delete item.pagesWithoutText;
      delete item.pagesRecognised;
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
    // Questions of the batch that has ended have ended with it.
    dropQuestions(isBatchQuestion);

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
        copyFields(item, r, ["pages", "bytes", "outPath", "pagesWithoutText", "pagesRecognised"]);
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
      showToast("Converted " + converted + " of " + queue.length + scannedNote());
    }
  }

  // What the end toast adds for converted PDFs with pages that have no text: that count of pages
  // for one PDF, the number of such PDFs for several; "" for none.
  function scannedNote() {
    var scanned = queue.filter(function (item) {
      return item.status === "done" && noTextText(item) !== "";
    });
    if (scanned.length === 0) {
      return "";
    }
    if (scanned.length === 1) {
      return " · " + noTextText(scanned[0]);
    }
    return " · " + scanned.length + " PDFs have pages with no text — scanned?";
  }

  function cancel() {
    // The native side ends the batch's waiting questions; their dialogs go now.
    dropQuestions(isBatchQuestion);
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
    if (payload.pagesWithoutText != null) {
      item.pagesWithoutText = payload.pagesWithoutText;
    }
    if (payload.pagesRecognised != null) {
      item.pagesRecognised = payload.pagesRecognised;
    }
    renderRows([item.path]);
  }

  // ---- passwords of locked PDFs -----------------------------------------------------------

  // A locked PDF, in a preview or in a batch, asks for its password in the password dialog.
  // Questions wait in line and are shown one at a time; each is { path, wrong, batch, seq,
  // answer(password or null) }. A typed password goes to the native side for that one file and
  // is not kept here: the field is emptied as it is sent, and no reference stays behind.
  var PASSWORD_CODES = ["password-needed", "password-wrong"];
  var waitingQuestions = [];
  var shownQuestion = null;
  var focusBeforeQuestion = null;

  function isBatchQuestion(question) {
    return question.batch;
  }

  function isStalePreviewQuestion(question) {
    return !question.batch && question.seq !== previewSeq;
  }

  function askPassword(question) {
    waitingQuestions.push(question);
    showNextQuestion();
  }

  function showNextQuestion() {
    if (shownQuestion !== null || waitingQuestions.length === 0) {
      return;
    }
    shownQuestion = waitingQuestions.shift();
    if (el.passwordOverlay.classList.contains("hidden")) {
      focusBeforeQuestion = document.activeElement;
    }
    el.passwordTitle.textContent = "Password for " + fileName(shownQuestion.path);
    el.passwordError.classList.toggle("hidden", !shownQuestion.wrong);
    el.passwordInput.value = "";
    el.passwordOverlay.classList.remove("hidden");
    el.passwordInput.focus();
  }

  // Takes the shown question down, then shows the next one or gives the focus back.
  function closeQuestion() {
    el.passwordInput.value = "";
    shownQuestion = null;
    if (waitingQuestions.length > 0) {
      showNextQuestion();
      return;
    }
    el.passwordOverlay.classList.add("hidden");
    var back = focusBeforeQuestion;
    focusBeforeQuestion = null;
    if (back && typeof back.focus === "function" && document.contains(back)) {
      back.focus();
    }
  }

  // Drops the questions `which` selects, unanswered.
  function dropQuestions(which) {
    waitingQuestions = waitingQuestions.filter(function (question) {
      return !which(question);
    });
    if (shownQuestion !== null && which(shownQuestion)) {
      closeQuestion();
    }
  }

  // Unlock with the typed password, or Skip (null).
  function answerQuestion(password) {
    var question = shownQuestion;
    if (question === null) {
      return;
    }
    closeQuestion();
    question.answer(password);
  }

  function askPreviewPassword(path, seq, wrong) {
    askPassword({
      path: path,
      wrong: wrong,
      batch: false,
      seq: seq,
      answer: function (password) {
        // Skipped: the preview keeps the message.
        if (password === null || seq !== previewSeq) {
          return;
        }
        el.preview.textContent = "Extracting…";
        showPreview(path, seq, password);
      },
    });
  }

  // "pdf:password": a file of the running batch waits for its password.
  function onPasswordRequest(payload) {
    if (!isRecord(payload) || typeof payload.pdfPath !== "string") {
      return;
    }
    var requestId = payload.requestId;
    askPassword({
      path: payload.pdfPath,
      wrong: payload.wrong === true,
      batch: true,
      answer: function (password) {
        api.answerPassword(requestId, password).catch(function (err) {
          showRejection(err, "Could not answer the password question");
        });
      },
    });
  }

  el.passwordForm.addEventListener("submit", function (event) {
    event.preventDefault();
    answerQuestion(el.passwordInput.value);
  });
  el.passwordSkip.addEventListener("click", function () {
    answerQuestion(null);
  });
  el.passwordOverlay.addEventListener("keydown", function (event) {
    if (event.key === "Escape") {
      event.preventDefault();
      answerQuestion(null);
    }
  });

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
        showLeftOut(result);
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
    el.ocr.checked = settings.ocr === true;
    el.hint.textContent =
      settings.ocr === true
        ? "Drop PDFs or a folder here. Scanned pages are recognised (OCR)."
        : "Drop PDFs or a folder here. Text-layer extraction only - no OCR.";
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

  function sheetOpen() {
    return !el.overlay.classList.contains("hidden");
  }

  // The sheet is modal: the keyboard focus moves into it when it opens, stays in it while it
  // is open, and returns to the Settings button when it closes.
  function openSheet() {
    el.overlay.classList.remove("hidden");
    el.settingsClose.focus();
  }

  function closeSheet() {
    var focusInside = el.overlay.contains(document.activeElement);
    el.overlay.classList.add("hidden");
    if (focusInside || document.activeElement === document.body) {
      el.settingsBtn.focus();
    }
  }

  function sheetControls() {
    return Array.prototype.filter.call(
      el.overlay.querySelectorAll("button, input, select, textarea, [tabindex]"),
      function (control) {
        return !control.disabled && control.tabIndex >= 0 && control.getClientRects().length > 0;
      },
    );
  }

  function onSheetKey(event) {
    if (!sheetOpen()) {
      return;
    }
    if (event.key === "Escape") {
      event.preventDefault();
      closeSheet();
    } else if (event.key === "Tab") {
      var controls = sheetControls();
      if (controls.length === 0) {
        return;
      }
      var first = controls[0];
      var last = controls[controls.length - 1];
      var inside = el.overlay.contains(document.activeElement);
      if (event.shiftKey && (!inside || document.activeElement === first)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (!inside || document.activeElement === last)) {
        event.preventDefault();
        first.focus();
      }
    }
  }

  el.settingsBtn.addEventListener("click", openSheet);
  el.settingsClose.addEventListener("click", closeSheet);
  el.overlay.addEventListener("pointerdown", function (event) {
    pressOnOverlay = event.target === el.overlay;
  });
  el.overlay.addEventListener("click", function (event) {
    if (event.target === el.overlay && pressOnOverlay) {
      closeSheet();
    }
    pressOnOverlay = false;
  });
  document.addEventListener("keydown", onSheetKey);
  bindToggle(el.aot, "alwaysOnTop");
  bindToggle(el.minimised, "startMinimised");
  bindToggle(el.openDone, "openWhenDone");
  bindToggle(el.ocr, "ocr");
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
  el.queue.addEventListener("click", function (event) {
    var row = event.target instanceof Element ? event.target.closest(".row") : null;
    var path = row === null ? undefined : pathOfRow.get(row);
    if (path !== undefined && itemsByPath.has(path)) {
      selectItem(path);
    }
  });
  el.queue.addEventListener("keydown", onQueueKey);
  el.queue.addEventListener("keyup", releaseHeldPreview);
  el.queue.addEventListener("focusout", function (event) {
    if (!el.queue.contains(event.relatedTarget)) {
      releaseHeldPreview();
    }
  });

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
    api.onPasswordRequest(onPasswordRequest);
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
      if (typeof s.notice === "string" && s.notice !== "") {
        showToast(s.notice, true);
      }
    },
    function (err) {
      showRejection(err, "Could not load the application state");
    },
  );
})();
