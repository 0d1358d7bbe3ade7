/*
 * Converting the queue: Convert and Cancel, the per-file progress events of the batch, the
 * password questions of its locked files, and the end toast with the batch's results.
 */
import { subfoldersFor } from "./add-pdfs.js";
import { api } from "./api.js";
import { askPassword, dropQuestions, isBatchQuestion } from "./questions.js";
import {
  converting,
  findItem,
  noTextText,
  queue,
  renderQueue,
  renderRows,
  setConverting,
  updateButtons,
} from "./queue.js";
import { outDir, setOutDir } from "./settings-sheet.js";
import { showRejection, showToast } from "./toasts.js";
import { byId, copyFields, isRecord, plural } from "./util.js";

const el = {
  convert: byId("btn-convert"),
  cancel: byId("btn-cancel"),
};

// Cancel was pressed in the running batch: its later password questions are skipped unasked.
let cancelRequested = false;

async function convert() {
  if (queue.length === 0 || converting) {
    return;
  }
  setConverting(true);
  cancelRequested = false;
  for (const item of queue) {
    item.status = "ready";
    delete item.error;
    delete item.pagesWithoutText;
    delete item.pagesRecognised;
  }
  renderQueue();

  const payload = { files: queue.map((item) => item.path) };
  // PDFs that came with a folder's subfolders go into the same subfolders of the output folder.
  const subfolders = subfoldersFor(payload.files);
  if (subfolders) {
    payload.subfolders = subfolders;
  }
  if (outDir()) {
    payload.outDir = outDir();
  }
  let result;
  let rejection = null;
  try {
    result = await api.convert(payload);
  } catch (err) {
    rejection = err;
  }
  setConverting(false);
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
  const results = Array.isArray(result.results) ? result.results : [];
  const byPath = new Map();
  for (const r of results) {
    if (r && typeof r.pdfPath === "string") {
      byPath.set(r.pdfPath, r);
    }
  }
  for (const item of queue) {
    const r = byPath.get(item.path);
    if (!r) {
      continue;
    }
    if (r.ok) {
      item.status = "done";
      copyFields(item, r, ["pages", "bytes", "outPath", "pagesWithoutText", "pagesRecognised"]);
    } else if (r.skipped === true) {
      // Its text file is already there and the setting says to keep it: no failure.
      item.status = "skipped";
      copyFields(item, r, ["outPath"]);
    } else {
      item.status = r.error === "Cancelled." ? "cancelled" : "error";
      copyFields(item, r, ["error", "outPath"]);
    }
  }
  if (typeof result.outDir === "string" && result.outDir !== "") {
    setOutDir(result.outDir);
  }
  renderQueue();

  const converted = results.filter((r) => r && r.ok).length;
  if (result.cancelled) {
    showToast("Cancelled after " + plural(converted, "file"));
  } else {
    showToast("Converted " + converted + " of " + queue.length + scannedNote());
  }
}

// What the end toast adds for converted PDFs with pages that have no text: that count of pages
// for one PDF, the number of such PDFs for several; "" for none.
function scannedNote() {
  const scanned = queue.filter((item) => item.status === "done" && noTextText(item) !== "");
  if (scanned.length === 0) {
    return "";
  }
  if (scanned.length === 1) {
    return " · " + noTextText(scanned[0]);
  }
  return " · " + scanned.length + " PDFs have pages with no text — scanned?";
}

function cancel() {
  cancelRequested = true;
  // The native side ends the batch's waiting questions; their dialogs go now.
  dropQuestions(isBatchQuestion);
  api.cancel().catch((err) => {
    showRejection(err, "Could not cancel");
  });
}

// "pdf:progress": a file of the running batch has started, finished or failed.
export function onProgress(payload) {
  if (!isRecord(payload)) {
    return;
  }
  const item = findItem(payload.pdfPath);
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

// "pdf:password": a file of the running batch waits for its password.
export function onPasswordRequest(payload) {
  if (!isRecord(payload) || typeof payload.pdfPath !== "string") {
    return;
  }
  const requestId = payload.requestId;
  const answer = (password) => {
    api.answerPassword(requestId, password).catch((err) => {
      showRejection(err, "Could not answer the password question");
    });
  };
  // A file that asks after Cancel (it was being read then) is skipped without a question.
  if (cancelRequested) {
    answer(null);
    return;
  }
  askPassword({
    path: payload.pdfPath,
    wrong: payload.wrong === true,
    batch: true,
    answer,
    cancelBatch: cancel,
  });
}

export function start() {
  el.convert.addEventListener("click", convert);
  el.cancel.addEventListener("click", cancel);
}
