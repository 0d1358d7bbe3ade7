/*
 * Converting the queue: Convert and Cancel, the per-file progress events of the batch, the
 * password questions of its locked files, and the batch's results (its summary: batch-view.js).
 */
import { subfoldersFor } from "./add-pdfs.js";
import { api } from "./api.js";
import { batchEnded, batchStarted, showSummary, updateProgress } from "./batch-view.js";
import { askPassword, dropQuestions, isBatchQuestion } from "./questions.js";
import {
  converting,
  findItem,
  queue,
  renderQueue,
  renderRows,
  scrollToRow,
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

// What a conversion leaves on an item; cleared when the item is converted again, so that a row
// waiting in a new batch shows nothing of the last one. The page count stays: it is the PDF's.
const RESULT_FIELDS = [
  "error",
  "bytes",
  "outPath",
  "warnings",
  "pagesWithoutText",
  "pagesRecognised",
  "pageRead",
];

// Converts the PDFs of `paths` (all of the queue when not given).
async function convert(paths) {
  if (queue.length === 0 || converting) {
    return;
  }
  const files = Array.isArray(paths)
    ? paths.filter((path) => findItem(path))
    : queue.map((item) => item.path);
  if (files.length === 0) {
    return;
  }
  setConverting(true);
  cancelRequested = false;
  for (const path of files) {
    const item = findItem(path);
    item.status = "ready";
    for (const key of RESULT_FIELDS) {
      delete item[key];
    }
  }
  batchStarted(files);
  renderQueue();

  const payload = { files };
  // PDFs that came with a folder's subfolders go into the same subfolders of the output folder.
  const subfolders = subfoldersFor(files);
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
  batchEnded();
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
    delete item.pageRead;
    if (r.ok) {
      item.status = "done";
      copyFields(item, r, [
        "pages",
        "bytes",
        "outPath",
        "pagesWithoutText",
        "pagesRecognised",
        "warnings",
      ]);
    } else {
      item.status =
        r.error === "Cancelled." ? "cancelled" : r.skipped === true ? "skipped" : "error";
      copyFields(item, r, ["error", "outPath"]);
      // A skipped file may say why in `reason` instead.
      if (!item.error && typeof r.reason === "string" && r.reason !== "") {
        item.error = r.reason;
      }
    }
  }
  if (typeof result.outDir === "string" && result.outDir !== "") {
    setOutDir(result.outDir);
  }
  renderQueue();

  const converted = results.filter((r) => r && r.ok).length;
  const title = result.cancelled
    ? "Cancelled after " + plural(converted, "file")
    : "Converted " + converted + " of " + files.length;
  showSummary(title, files, typeof result.outDir === "string" ? result.outDir : "", convert);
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
  } else if (payload.status === "skipped" && typeof payload.reason === "string" && payload.reason) {
    item.error = payload.reason;
  }
  if (payload.pagesWithoutText != null) {
    item.pagesWithoutText = payload.pagesWithoutText;
  }
  if (payload.pagesRecognised != null) {
    item.pagesRecognised = payload.pagesRecognised;
  }
  if (Array.isArray(payload.warnings)) {
    item.warnings = payload.warnings;
  }
  // The pages of the running file read so far, for the progress line.
  if (payload.status === "running" && Number.isInteger(payload.page)) {
    item.pageRead = payload.page;
  } else {
    delete item.pageRead;
  }
  renderRows([item.path]);
  updateProgress();
  // The list keeps the file that has just started in view.
  if (payload.status === "running" && payload.page == null) {
    scrollToRow(item.path);
  }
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
  el.convert.addEventListener("click", () => convert());
  el.cancel.addEventListener("click", cancel);
}
