/*
 * The preview panel: the text pdf.js extracts from the selected PDF, the password question of a
 * locked one, and Reveal for a converted one. Only the answer for the latest selection is shown.
 */
import { api } from "./api.js";
import { bus } from "./event-bus.js";
import { askPassword, dropQuestions, PASSWORD_CODES } from "./questions.js";
import { warningsText } from "./outcomes.js";
import { findItem, renderRows, selectItem, selectedPath } from "./queue.js";
import { showRejection } from "./toasts.js";
import { byId, copyFields } from "./util.js";

const EMPTY_PREVIEW = "Select a PDF to preview extracted text.";

const el = {
  preview: byId("preview"),
  note: byId("preview-note"),
  reveal: byId("btn-reveal"),
  queue: byId("queue"),
};

// Bumped by every selection and by Clear: a preview answer is shown only while its own
// selection is still the latest one.
let previewSeq = 0;
// While an arrow key is held down the selection moves at the key's repeat rate: the preview
// is asked for once, for the row where the key is released, not for every row passed.
let heldPreview = null;

// Text is put on screen in pieces of this many characters, one piece a task after the first,
// so that a long document (a million characters and more) never holds the page still.
const PIECE = 200000;

// A message of the page's own (a failure, "Extracting…"): shown in the preview's place, set
// apart from extracted text by its look.
function showMessage(text) {
  el.preview.dataset.kind = "message";
  el.preview.textContent = text;
  setNote("");
}

// The preview's warnings (pages that could not be read, a damaged file), above the text.
function setNote(text) {
  el.note.textContent = text;
  el.note.classList.toggle("hidden", text === "");
}

// Shows extracted `text`, in pieces when it is long; stops when another preview takes over.
// Each piece is a task of its own, queued through a message channel (a timer would be slowed
// down in a hidden window).
function showText(text, seq) {
  el.preview.dataset.kind = "text";
  el.preview.textContent = text.slice(0, PIECE);
  let at = PIECE;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    if (seq !== previewSeq || at >= text.length) {
      channel.port1.close();
      return;
    }
    el.preview.append(text.slice(at, at + PIECE));
    at += PIECE;
    channel.port2.postMessage(null);
  };
  channel.port2.postMessage(null);
}

function isStalePreviewQuestion(question) {
  return !question.batch && question.seq !== previewSeq;
}

// A row is being selected: preview it, or with `held` wait for the key's release
// (releaseHeldPreview).
function onSelect({ path, held }) {
  const seq = ++previewSeq;
  dropQuestions(isStalePreviewQuestion);
  showMessage("Extracting…");
  heldPreview = held ? path : null;
  if (heldPreview === null) {
    showPreview(path, seq);
  }
}

function onClear() {
  previewSeq += 1;
  dropQuestions(isStalePreviewQuestion);
  showMessage(EMPTY_PREVIEW);
}

function releaseHeldPreview() {
  const path = heldPreview;
  heldPreview = null;
  if (path !== null && path === selectedPath) {
    selectItem(path);
  }
}

// `password`: typed for a locked PDF; the reference is dropped once the call has gone out.
async function showPreview(path, seq, password) {
  let answer;
  try {
    const pending = api.previewPdf(path, password);
    password = undefined;
    answer = await pending;
  } catch (err) {
    if (seq === previewSeq) {
      showMessage("Preview failed.");
      showRejection(err, "Preview failed.");
    }
    return;
  }
  if (seq !== previewSeq) {
    return; // another row was selected, or the queue was cleared, meanwhile
  }
  if (!answer || !answer.ok) {
    showMessage((answer && answer.error) || "Preview failed.");
    if (answer && PASSWORD_CODES.includes(answer.code)) {
      askPreviewPassword(path, seq, answer.code === "password-wrong");
    }
    return;
  }
  const item = findItem(path);
  if (item) {
    item.pages = answer.pages;
    copyFields(item, answer, ["pagesWithoutText", "pagesRecognised"]);
  }
  const text = answer.text;
  if (typeof text === "string" && text.trim() !== "") {
    showText(text, seq);
  } else {
    showMessage("(No extractable text - this may be a scanned PDF.)");
  }
  setNote(warningsText({ warnings: answer.warnings }));
  renderRows([path]);
}

function askPreviewPassword(path, seq, wrong) {
  askPassword({
    path,
    wrong,
    batch: false,
    seq,
    answer(password) {
      // Skipped: the preview keeps the message.
      if (password === null || seq !== previewSeq) {
        return;
      }
      showMessage("Extracting…");
      showPreview(path, seq, password);
    },
  });
}

// Revealing is fire-and-forget: a missing file or a failure shows nothing.
function reveal() {
  const item = selectedPath === null ? null : findItem(selectedPath);
  if (item && item.outPath) {
    // A file that is gone, or a file manager that cannot be reached, is said in the window.
    api.showItemInFolder(item.outPath).catch((err) => {
      showRejection(err, "Could not show the file");
    });
  }
}

export function start() {
  bus.on("queue:select", onSelect);
  bus.on("queue:clear", onClear);
  el.reveal.addEventListener("click", reveal);
  el.queue.addEventListener("keyup", releaseHeldPreview);
  el.queue.addEventListener("focusout", (event) => {
    if (!el.queue.contains(event.relatedTarget)) {
      releaseHeldPreview();
    }
  });
}
