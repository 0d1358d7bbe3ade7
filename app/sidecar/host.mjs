// Quillmere PDF host: extracts the text layer of PDF files with pdf.js.
//
// Run as `node sidecar/host.mjs` from the host root (the folder holding sidecar/ and
// node_modules/). Speaks JSON lines: the first stdout line is {"ready":true} (or
// {"error":"…"} and exit 1 when it cannot serve), then one reply per request line:
//   {"op":"preview","pdfPath":P}            -> {"ok":true,"text":T,"pages":N}
//   {"op":"convert","outPath":O,"pdfPath":P} -> {"ok":true,"pages":N,"bytes":B,"outPath":O}
// and {"ok":false,"error":"<one sentence>"} on any failure. Either request may carry a
// "password" for a locked PDF; a locked PDF without one fails with "code":"password-needed",
// with a wrong one with "code":"password-wrong", so that the client knows to ask. A password is
// used for its request alone and never written anywhere. Stdout carries nothing else;
// diagnostics go to stderr.
//
// Pages that are pictures of text (scanned.mjs) are counted: a reply names them in
// "pagesWithoutText" when there are any. A request may also carry
//   "ocr": {"languages":"eng+deu"}  recognise those pages' text (ocr.mjs) and put it in their
//                                   place; the reply then names them in "pagesRecognised"
//   "layout": true                   the text laid out as printed (page-layout.mjs): each line
//                                   in its place, a table's columns lined up with spaces
//   "progress": true                 write {"progress":{"page":n,"pages":N}} before the reply
//                                   (only clients that ask get these lines): after each page
//                                   of a request that recognises text, else after the first
//                                   page and then at most once a second, so that a long PDF
//                                   shows it is still being read
// and the line {"op":"cancel"} stops the request before it that has not been answered yet,
// after its current page, or before it begins when it has not started: it is answered
// {"ok":false,"error":"Cancelled.","cancelled":true}. A cancel line itself is never answered,
// and one that comes when every request has been answered is ignored.
//
// Exits 0 when stdin ends, and at once when the process that started it (QUILLMERE_HOST_PARENT,
// else its parent at start) is gone.
//
// The text: lines in reading order with spaces, line breaks and hyphenated words found from
// glyph positions (layout.mjs), "\n" after every line, pages separated by "\f", UTF-8. A
// convert writes it to a temporary file beside outPath and renames it over outPath, so outPath
// is whole or absent.
//
// pdf.js runs in a worker thread with a capped heap, and the process's memory is watched while
// it works: a PDF that needs more fails with one sentence and the next gets a fresh worker.
//
// This file holds the protocol loop; the rest is in modules beside it:
//   requests.mjs    preview and convert: checks, extraction, reply
//   extractor.mjs   the worker thread seen from here, and the memory limit
//   worker.mjs      the worker thread: loads pdf.js (pdfjs-load.mjs), runs extract.mjs
//   extract.mjs     one PDF's text, page by page (layout.mjs, annotations.mjs, scanned.mjs, ocr.mjs)
//   page-layout.mjs the text of a page as printed, for "layout": true
//   pdf-checks.mjs  what is checked in the PDF's own bytes, and load errors in words
//   output.mjs      writing a text file whole, clearing stale temporary files
//   messages.mjs    reply sentences and the request error
//
// This file and console.mjs must parse on old Node releases so that the version check below
// can report them: keep their syntax to what Node 14 understands; the other modules are
// imported only after the check.
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { redirectConsole } from "./console.mjs";

const NODE_NEEDED = [22, 13];

function send(message) {
  process.stdout.write(JSON.stringify(message) + "\n");
}

function nodeIsRecentEnough() {
  const parts = process.versions.node.split(".").map(Number);
  if (parts[0] !== NODE_NEEDED[0]) return parts[0] > NODE_NEEDED[0];
  return parts[1] >= NODE_NEEDED[1];
}

// Whether a line is the cancel message.
function isCancel(line) {
  if (!line.includes("cancel")) return false;
  try {
    const message = JSON.parse(line);
    return message !== null && typeof message === "object" && message.op === "cancel";
  } catch {
    return false;
  }
}

// Requests are answered one after another. Lines are read as they come, so that a cancel line
// reaches the request it is meant for: the last one read that has not been answered, whether it
// runs or still waits its turn (a client may write its cancel right behind its request).
// `answer(line)` gives a request's reply; `cancelFlag` (shared with the extraction worker) is set
// to 1 to stop the request that runs.
async function serve(answer, cancelFlag, cancelledReply) {
  const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  const queue = []; // { line, cancelled }
  let wake = null;
  let ended = false;
  let busy = false;
  input.on("line", (raw) => {
    const line = raw.trim();
    if (line === "") return;
    if (isCancel(line)) {
      if (queue.length > 0) queue[queue.length - 1].cancelled = true;
      else if (busy) Atomics.store(cancelFlag, 0, 1);
      return;
    }
    queue.push({ line, cancelled: false });
    if (wake) wake();
  });
  input.on("close", () => {
    ended = true;
    if (wake) wake();
  });
  for (;;) {
    while (queue.length === 0 && !ended) await new Promise((resolve) => (wake = resolve));
    wake = null;
    if (queue.length === 0) return;
    const { line, cancelled } = queue.shift();
    if (cancelled) {
      send(cancelledReply);
      continue;
    }
    Atomics.store(cancelFlag, 0, 0);
    busy = true;
    const reply = await answer(line);
    busy = false;
    send(reply);
  }
}

// ---- Lifetime --------------------------------------------------------------------------------

// The host serves the process that started it and nobody else: once that process is gone
// (killed, crashed), the host stops at once, whatever it is doing, so that no text file appears
// after its client has ended. QUILLMERE_HOST_PARENT names that process; a launcher between the
// two (a wrapper that runs node as its child) is allowed as long as both are there.
const PARENT_CHECK_MS = 200;

function watchParent() {
  const named = Number(process.env.QUILLMERE_HOST_PARENT);
  const client = Number.isInteger(named) && named > 1 ? named : process.ppid;
  const parentAtStart = process.ppid;
  const gone = () => {
    if (process.ppid !== parentAtStart) return true;
    if (client === parentAtStart) return false;
    try {
      process.kill(client, 0);
      return false;
    } catch (err) {
      return err.code === "ESRCH";
    }
  };
  const check = () => {
    if (gone()) process.exit(1);
  };
  check();
  setInterval(check, PARENT_CHECK_MS).unref();
}

// ---- Main ------------------------------------------------------------------------------------

async function main() {
  redirectConsole();
  // The client has gone: nothing left to answer.
  process.stdout.on("error", () => process.exit(0));
  process.on("unhandledRejection", (reason) => {
    process.stderr.write(`Unhandled rejection: ${(reason && reason.stack) || reason}\n`);
  });

  if (!nodeIsRecentEnough()) {
    const needed = NODE_NEEDED.join(".");
    const found = process.versions.node;
    send({ error: `Node.js ${needed} or newer is needed to extract text; found ${found}.` });
    process.exitCode = 1;
    return;
  }
  watchParent();
  // Everything else may use what only a recent Node understands: imported once that is known.
  const { findPdfjs } = await import("./pdfjs-load.mjs");
  const { Extractor } = await import("./extractor.mjs");
  const { answerer } = await import("./requests.mjs");
  const { CANCELLED_REPLY } = await import("./messages.mjs");
  const modules = findPdfjs();
  if (!modules) {
    const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
    const expected = path.join(root, "node_modules", "pdfjs-dist");
    send({ error: `pdf.js is not installed: ${expected} is missing.` });
    process.exitCode = 1;
    return;
  }
  // Set to 1 by a cancel line while a request runs; the worker looks at it between pages and
  // while a page is being recognised.
  const cancelFlag = new Int32Array(new SharedArrayBuffer(4));
  const extractor = new Extractor(modules, cancelFlag);
  try {
    await extractor.start();
  } catch (err) {
    send({ error: err.message });
    process.exit(1);
  }

  send({ ready: true });
  await serve(answerer(extractor, send), cancelFlag, CANCELLED_REPLY);
  // pdf.js may keep timers alive; end once the last reply has left.
  process.stdout.write("", () => process.exit(0));
}

main().catch((err) => {
  process.stderr.write(`PDF host failed: ${(err && err.stack) || err}\n`);
  process.exit(1);
});
