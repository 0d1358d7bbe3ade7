/*
 * What a batch shows besides its rows: the progress line and bar while it runs ("12 of 29 ·
 * 380 of 1 020 pages"), and the summary it leaves when it ends, which stays until dismissed:
 * the count of each outcome, the files that failed, were skipped, were cancelled or have
 * warnings with their message, Retry failed, Open output folder, and Show on each file.
 */
import { api } from "./api.js";
import { countText, messageText, outcomeLook, outcomeOf } from "./outcomes.js";
import { findItem, focusRow, queue, selectItem } from "./queue.js";
import { showRejection, showToast } from "./toasts.js";
import { byId } from "./util.js";

const el = {
  progress: byId("progress"),
  progressText: byId("progress-text"),
  progressBar: byId("progress-bar"),
  progressFill: byId("progress-fill"),
  summary: byId("summary"),
  summaryTitle: byId("summary-title"),
  summaryCounts: byId("summary-counts"),
  summaryList: byId("summary-list"),
  retry: byId("btn-retry"),
  openOut: byId("btn-open-out"),
  dismiss: byId("btn-dismiss"),
};

// The paths of the running batch, in its order; empty when none runs.
let batchPaths = [];
// What the summary's buttons act on.
let summaryOutDir = "";
let retryHandler = null;

const FINISHED = new Set(["done", "warnings", "failed", "skipped", "cancelled"]);

// A batch of `paths` starts: the old summary goes, the progress line shows.
export function batchStarted(paths) {
  batchPaths = paths.slice();
  dismissSummary();
  el.progress.classList.remove("hidden");
  updateProgress();
}

export function batchEnded() {
  batchPaths = [];
  el.progress.classList.add("hidden");
}

// Files finished and pages read of the running batch, from its items: a finished file counts
// all its pages, the running one the pages it has read so far.
function batchFigures() {
  let finished = 0;
  let pagesRead = 0;
  let pagesTotal = 0;
  let pagesKnown = true;
  let partial = 0;
  for (const path of batchPaths) {
    const item = findItem(path);
    if (!item) {
      continue;
    }
    const done = FINISHED.has(outcomeOf(item));
    const pages = Number.isInteger(item.pages) ? item.pages : null;
    if (done) {
      finished += 1;
    }
    if (pages === null) {
      pagesKnown = false;
    } else {
      pagesTotal += pages;
      if (done) {
        pagesRead += pages;
      } else if (item.status === "running" && Number.isInteger(item.pageRead)) {
        pagesRead += Math.min(item.pageRead, pages);
        if (pages > 0) {
          partial += Math.min(item.pageRead, pages) / pages;
        }
      }
    }
  }
  return { finished, pagesRead, pagesTotal, pagesKnown, partial };
}

// Brings the progress line and bar up to date with the batch's items.
export function updateProgress() {
  if (batchPaths.length === 0) {
    return;
  }
  const f = batchFigures();
  const total = batchPaths.length;
  let text = countText(f.finished) + " of " + countText(total);
  let share = (f.finished + f.partial) / total;
  if (f.pagesKnown && f.pagesTotal > 0) {
    text += " · " + countText(f.pagesRead) + " of " + countText(f.pagesTotal) + " pages";
    share = f.pagesRead / f.pagesTotal;
  } else if (f.pagesRead > 0) {
    text += " · " + countText(f.pagesRead) + (f.pagesRead === 1 ? " page" : " pages");
  }
  el.progressText.textContent = text;
  const percent = Math.round(Math.min(1, share) * 100);
  el.progressFill.style.width = percent + "%";
  el.progressBar.setAttribute("aria-valuenow", String(percent));
}

const SUMMARY_ORDER = ["failed", "skipped", "cancelled", "warnings"];
const COUNT_WORDS = {
  done: "done",
  warnings: "with warnings",
  skipped: "skipped",
  cancelled: "cancelled",
  failed: "failed",
};
// Files listed in the summary at most; the rest are counted.
const LISTED = 100;

function summaryEntry(item) {
  const entry = document.createElement("li");
  entry.className = "summary-item";
  const look = outcomeLook(item);
  const badge = document.createElement("span");
  badge.className = "badge" + (look.badge ? " " + look.badge : "");
  badge.textContent = look.word;
  const body = document.createElement("span");
  body.className = "summary-body";
  const name = document.createElement("span");
  name.className = "summary-name";
  name.textContent = item.name;
  const message = document.createElement("span");
  message.className = "summary-message";
  message.textContent = messageText(item);
  body.append(name, message);
  const show = document.createElement("button");
  show.type = "button";
  show.className = "text-btn";
  show.textContent = "Show";
  show.setAttribute("aria-label", "Show " + item.name);
  show.addEventListener("click", () => {
    if (findItem(item.path)) {
      selectItem(item.path);
      focusRow(item.path);
    }
  });
  entry.append(badge, body, show);
  return entry;
}

// The summary of the batch of `paths` that has ended: `title` ("Converted 12 of 29"), the count
// of each outcome, the files worth a look. `onRetry(paths)` converts the failed ones again.
export function showSummary(title, paths, outDir, onRetry) {
  const items = paths.map(findItem).filter((item) => item !== null);
  const counts = {};
  for (const item of items) {
    const outcome = outcomeOf(item);
    counts[outcome] = (counts[outcome] || 0) + 1;
  }
  el.summaryTitle.textContent = title;
  el.summaryCounts.textContent = Object.keys(COUNT_WORDS)
    .filter((outcome) => counts[outcome] > 0)
    .map((outcome) => countText(counts[outcome]) + " " + COUNT_WORDS[outcome])
    .join(" · ");
  const listed = [];
  for (const outcome of SUMMARY_ORDER) {
    listed.push(...items.filter((item) => outcomeOf(item) === outcome));
  }
  el.summaryList.textContent = "";
  for (const item of listed.slice(0, LISTED)) {
    el.summaryList.append(summaryEntry(item));
  }
  if (listed.length > LISTED) {
    const more = document.createElement("li");
    more.className = "summary-more meta";
    more.textContent = "and " + countText(listed.length - LISTED) + " more";
    el.summaryList.append(more);
  }
  summaryOutDir = outDir;
  retryHandler = onRetry;
  el.retry.classList.toggle("hidden", !(counts.failed > 0));
  el.openOut.classList.toggle("hidden", summaryOutDir === "");
  el.summary.classList.remove("hidden");
}

export function dismissSummary() {
  el.summary.classList.add("hidden");
  el.summaryList.textContent = "";
  retryHandler = null;
}

function retryFailed() {
  const failed = queue.filter((item) => outcomeOf(item) === "failed").map((item) => item.path);
  if (failed.length > 0 && retryHandler !== null) {
    retryHandler(failed);
  }
}

function openOutputFolder() {
  if (summaryOutDir === "") {
    return;
  }
  api
    .openPath(summaryOutDir)
    .then((result) => {
      if (result && result.ok === false) {
        showToast((result && result.error) || "Could not open the output folder", true);
      }
    })
    .catch((err) => showRejection(err, "Could not open the output folder"));
}

export function start() {
  el.retry.addEventListener("click", retryFailed);
  el.openOut.addEventListener("click", openOutputFolder);
  el.dismiss.addEventListener("click", dismissSummary);
}
