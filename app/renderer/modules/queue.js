/*
 * The queue of PDFs: its items, the selected one, the rows that show them, the toolbar buttons
 * that follow it, and the keyboard on the list. While a batch runs (`converting`, set by the
 * conversion) the queue stays as the batch was started with.
 *
 * Other modules read `queue`, `selectedPath` and `converting` (live, read-only bindings) and
 * learn of a new selection or an emptied queue on the bus ("queue:select", "queue:clear").
 */
import { bus } from "./event-bus.js";
import { messageText, outcomeLook, pagesText, sizeText } from "./outcomes.js";
import { showToast } from "./toasts.js";
import { byId, fileName, isPdfPath, plural } from "./util.js";

const el = {
  addFiles: byId("btn-add-files"),
  addFolder: byId("btn-add-folder"),
  clear: byId("btn-clear"),
  pickOut: byId("btn-pick-out"),
  convert: byId("btn-convert"),
  cancel: byId("btn-cancel"),
  reveal: byId("btn-reveal"),
  queueLabel: byId("queue-label"),
  queue: byId("queue"),
};

// Working state: in memory only, lost when the page reloads.
export let queue = [];
// The queue's items by path, for the lookups that every progress event makes.
const itemsByPath = new Map();
export let selectedPath = null;
export let converting = false;

export function setConverting(value) {
  converting = value;
}

export function findItem(path) {
  return itemsByPath.get(path) || null;
}

function indexOfPath(path) {
  return queue.findIndex((item) => item.path === path);
}

// ---- rendering ----------------------------------------------------------------------------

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

// The rows on screen, by path. A render changes only what differs on the rows that stay, so
// the row with the keyboard focus keeps it, a click whose press and release straddle a render
// still reaches its row, and a progress event costs one row however long the queue is.
const rows = new Map();
const pathOfRow = new WeakMap();
// The one row that Tab stops at: the selected row, else the first. The others are reached
// with the arrow keys.
let tabStop = null;

// Where the keyboard focus goes when the control holding it is disabled or hidden: during a
// batch to Cancel, from Reveal to the queue, else to Convert, or to Add PDFs… when the queue
// is empty. Without this the focus would fall back to the page body.
function focusSuccessor(control) {
  const candidates = [];
  if (converting) {
    candidates.push(el.cancel);
  }
  if (control === el.reveal && tabStop !== null) {
    candidates.push(tabStop);
  }
  candidates.push(el.convert, el.addFiles);
  return candidates.find(canTakeFocus) ?? null;
}

export function updateButtons() {
  const focused = document.activeElement;
  const empty = queue.length === 0;
  setDisabled(el.clear, empty || converting);
  setDisabled(el.convert, empty || converting);
  if (el.cancel.classList.contains("hidden") === converting) {
    el.cancel.classList.toggle("hidden", !converting);
  }
  setDisabled(el.addFiles, converting);
  setDisabled(el.addFolder, converting);
  setDisabled(el.pickOut, converting);
  const selected = selectedPath === null ? null : findItem(selectedPath);
  setDisabled(el.reveal, !(selected && selected.outPath));
  setText(el.queueLabel, empty ? "Queue" : "Queue (" + queue.length + ")");

  const controls = [
    el.clear,
    el.convert,
    el.cancel,
    el.addFiles,
    el.addFolder,
    el.pickOut,
    el.reveal,
  ];
  const active = document.activeElement;
  if (
    controls.includes(focused) &&
    !canTakeFocus(focused) &&
    (active === focused || active === document.body || active === null)
  ) {
    const next = focusSuccessor(focused);
    if (next !== null) {
      next.focus();
    }
  }
}

// The detail line: pages and size in words, then the item's message (its error or warnings) or
// else its text file's name; the full path when there is nothing else to show.
function detailText(item) {
  const parts = [];
  if (item.pages != null) {
    parts.push(pagesText(item.pages));
  }
  if (item.bytes != null) {
    parts.push(sizeText(item.bytes));
  }
  const message = messageText(item);
  if (message) {
    parts.push(message);
  } else if (item.outPath) {
    parts.push(fileName(item.outPath));
  }
  return parts.length > 0 ? parts.join(" · ") : item.path;
}

function span(className, text) {
  const node = document.createElement("span");
  node.className = className;
  if (text !== undefined) {
    node.textContent = text;
  }
  return node;
}

function createRow(item) {
  const row = document.createElement("button");
  row.type = "button";
  row.className = "row";
  row.tabIndex = -1;
  row.setAttribute("role", "option");
  row.setAttribute("aria-selected", "false");
  const body = span("row-body");
  const title = span("row-title", item.name);
  const meta = span("row-meta");
  const badge = span("badge");
  body.append(title, meta);
  row.append(body, badge);
  pathOfRow.set(row, item.path);
  return { row, meta, badge, active: false, detail: null, status: null };
}

function updateRow(entry, item) {
  const active = item.path === selectedPath;
  if (entry.active !== active) {
    entry.active = active;
    entry.row.classList.toggle("active", active);
    entry.row.setAttribute("aria-selected", String(active));
  }
  const detail = detailText(item);
  if (entry.detail !== detail) {
    entry.detail = detail;
    entry.meta.textContent = detail;
    // The whole line on hover, where the row is too narrow for it.
    entry.row.title = detail;
  }
  const look = outcomeLook(item);
  if (entry.status !== look) {
    entry.status = look;
    entry.badge.className = "badge" + (look.badge ? " " + look.badge : "");
    entry.badge.textContent = look.word;
  }
}

function updateTabStop() {
  let entry = (selectedPath !== null && rows.get(selectedPath)) || null;
  if (entry === null && queue.length > 0) {
    entry = rows.get(queue[0].path) || null;
  }
  const next = entry === null ? null : entry.row;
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
export function renderRows(paths) {
  for (const path of paths) {
    const entry = path === null ? undefined : rows.get(path);
    const item = path === null ? null : findItem(path);
    if (entry && item) {
      updateRow(entry, item);
    }
  }
  updateTabStop();
  updateButtons();
}

export function renderQueue() {
  if (queue.length === 0) {
    if (rows.size > 0 || el.queue.querySelector(".list-empty") === null) {
      el.queue.textContent = "";
      rows.clear();
      const emptyBlock = document.createElement("div");
      emptyBlock.className = "list-empty";
      emptyBlock.append("No PDFs yet.", document.createElement("br"));
      emptyBlock.append("Add files, a folder, or drop them here.");
      el.queue.append(emptyBlock);
    }
  } else {
    rows.forEach((entry, path) => {
      if (!itemsByPath.has(path)) {
        entry.row.remove();
        rows.delete(path);
      }
    });
    const emptyShown = el.queue.querySelector(".list-empty");
    if (emptyShown !== null) {
      emptyShown.remove();
    }
    // Rows follow the queue's order; a row already in its place is never moved (moving it
    // would take the keyboard focus away from it).
    let previous = null;
    for (const item of queue) {
      let entry = rows.get(item.path);
      if (!entry) {
        entry = createRow(item);
        rows.set(item.path, entry);
      }
      updateRow(entry, item);
      const expected = previous === null ? el.queue.firstChild : previous.nextSibling;
      if (entry.row !== expected) {
        el.queue.insertBefore(entry.row, expected);
      }
      previous = entry.row;
    }
  }
  updateTabStop();
  updateButtons();
}

// Moves the keyboard focus to the row of `path` and scrolls the queue just enough to show it.
export function focusRow(path) {
  const entry = rows.get(path);
  if (!entry) {
    return;
  }
  entry.row.focus({ preventScroll: true });
  scrollToRow(path);
}

// Scrolls the queue just enough to show the row of `path`.
export function scrollToRow(path) {
  const entry = rows.get(path);
  if (!entry) {
    return;
  }
  const box = entry.row.getBoundingClientRect();
  const view = el.queue.getBoundingClientRect();
  const viewBottom = Math.min(view.bottom, view.top + el.queue.clientHeight);
  // Whole pixels, rounded outwards, so that a row at a half-pixel position is fully shown.
  if (box.top < view.top) {
    el.queue.scrollTop -= Math.ceil(view.top - box.top);
  } else if (box.bottom > viewBottom) {
    el.queue.scrollTop += Math.ceil(box.bottom - viewBottom);
  }
}

// ---- changes ------------------------------------------------------------------------------

// Adds the PDFs among `paths` that are not queued yet; the first ever added is selected.
export function addPaths(paths) {
  const known = new Set(queue.map((item) => item.path));
  let added = 0;
  for (const path of Array.isArray(paths) ? paths : []) {
    if (typeof path !== "string" || path === "" || known.has(path) || !isPdfPath(path)) {
      continue;
    }
    const item = { path, name: fileName(path), status: "ready" };
    queue.push(item);
    itemsByPath.set(path, item);
    known.add(path);
    added += 1;
  }
  renderQueue();
  if (added > 0 && selectedPath === null) {
    selectItem(queue[0].path);
  }
  if (added > 0) {
    showToast("Added " + plural(added, "PDF"));
  }
}

// Selects the item of `path`. The bus hears of it first ("queue:select"; with `held`, an arrow
// key is held down and the preview waits for its release).
export function selectItem(path, held) {
  bus.emit("queue:select", { path, held: held === true });
  const previous = selectedPath;
  selectedPath = path;
  renderRows([previous, path]);
}

function clearQueue() {
  queue = [];
  itemsByPath.clear();
  selectedPath = null;
  bus.emit("queue:clear");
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
  const index = indexOfPath(path);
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
  const next = queue[Math.min(index, queue.length - 1)].path;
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
  const path = pathOfRow.get(event.target);
  if (path === undefined || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) {
    return;
  }
  const index = indexOfPath(path);
  let target;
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
  const targetPath = queue[target].path;
  if (targetPath !== selectedPath) {
    selectItem(targetPath, event.repeat);
  }
  focusRow(targetPath);
}

export function start() {
  el.clear.addEventListener("click", clearQueue);
  el.queue.addEventListener("click", (event) => {
    const row = event.target instanceof Element ? event.target.closest(".row") : null;
    const path = row === null ? undefined : pathOfRow.get(row);
    if (path !== undefined && itemsByPath.has(path)) {
      selectItem(path);
    }
  });
  el.queue.addEventListener("keydown", onQueueKey);
}
