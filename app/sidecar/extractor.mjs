// The main thread's side of the extraction worker: one PDF at a time, within a memory limit.
import { Worker } from "node:worker_threads";
import { RequestError, needsTooMuchMemory, sentence } from "./messages.mjs";

// What one PDF may take: the resident memory of the whole host while pdf.js works on it, and
// within that the worker's JavaScript heap. QUILLMERE_HOST_MEMORY_MB sets the first, for small
// machines and for tests; a real 100 MB document of 10 000 pages needs well under the default.
const MEMORY_LIMIT_MB =
  Number(process.env.QUILLMERE_HOST_MEMORY_MB) > 0
    ? Number(process.env.QUILLMERE_HOST_MEMORY_MB)
    : 2560;
const HEAP_LIMIT_MB = Math.max(64, Math.floor(MEMORY_LIMIT_MB * 0.75));
const MEMORY_CHECK_MS = 50;
// The least a PDF may add, however small the host's part of the limit.
const MIN_BUDGET = 64 * 1024 * 1024;

// Runs extract() in a worker thread, one PDF at a time. A worker that runs out of memory, or
// takes the process over the limit, is ended; the next PDF gets a new one.
export class Extractor {
  // `cancelFlag`: an Int32Array on shared memory, set to 1 to cancel the running request.
  constructor(modules, cancelFlag) {
    this.modules = modules;
    this.cancelFlag = cancelFlag;
    this.worker = null;
    // The host's size when idle, once start() has measured it. What one PDF may add to the
    // process is the limit less that size, measured as growth, because memory a spent worker
    // gave back may stay with the process for reuse.
    this.idle = 0;
  }

  // What one PDF may add to the process when `lanes` hosts convert side by side: the limit is one
  // for all of them, so this host has its part of it.
  #budget(lanes) {
    return Math.max(MIN_BUDGET, (MEMORY_LIMIT_MB * 1024 * 1024) / lanes - this.idle);
  }

  // A worker that has loaded pdf.js; fails with the reason it could not.
  async #ready() {
    if (this.worker) return this.worker;
    const worker = new Worker(new URL("./worker.mjs", import.meta.url), {
      workerData: { modules: this.modules, cancelFlag: this.cancelFlag },
      resourceLimits: { maxOldGenerationSizeMb: HEAP_LIMIT_MB },
      stdout: true, // never onto the protocol stream
    });
    worker.stdout.pipe(process.stderr, { end: false });
    const loaded = await this.#next(worker);
    if (loaded.loaded !== true) {
      await worker.terminate();
      const reason = loaded.failed || "out of memory";
      throw new RequestError(loaded.error || sentence(`Could not start pdf.js: ${reason}`));
    }
    this.worker = worker;
    return worker;
  }

  // Loads pdf.js ahead of the first request; fails with one sentence.
  async start() {
    await this.#ready();
    this.idle = process.memoryUsage.rss();
  }

  // The worker's next message, or what ended it instead. Progress messages on the way are
  // handed to `progress`.
  #next(worker, progress = null, lanes = 1) {
    const limit = process.memoryUsage.rss() + this.#budget(lanes);
    return new Promise((resolve) => {
      const finish = (message) => {
        if (message && message.progress && !message.outOfMemory && !message.failed) {
          if (progress) progress(message.progress.page, message.progress.pages);
          return;
        }
        clearInterval(timer);
        worker.off("message", finish);
        worker.off("error", failed);
        worker.off("exit", exited);
        resolve(message);
      };
      const failed = (err) =>
        finish(
          err && err.code === "ERR_WORKER_OUT_OF_MEMORY"
            ? { outOfMemory: true }
            : { failed: (err && err.message) || String(err) },
        );
      const exited = () => finish({ failed: "the extraction worker stopped" });
      const timer = setInterval(() => {
        if (process.memoryUsage.rss() > limit) finish({ outOfMemory: true });
      }, MEMORY_CHECK_MS);
      worker.on("message", finish);
      worker.on("error", failed);
      worker.on("exit", exited);
    });
  }

  // `options`: `languages` (null: no recognition), `layout` (the text as printed),
  // `progress(page, pages)` (or null), the `password` of a locked PDF (or undefined) and
  // `lanes`, how many hosts convert side by side (1 unless given).
  async extract(pdfPath, options = {}) {
    const worker = await this.#ready();
    const languages = options.languages || null;
    worker.postMessage({
      pdfPath,
      languages,
      layout: options.layout === true,
      progress: Boolean(options.progress),
      password: options.password,
    });
    const reply = await this.#next(worker, options.progress, options.lanes || 1);
    if (reply.ok === true) return reply;
    if (reply.error !== undefined) throw new RequestError(reply.error, reply.code);
    // The worker is spent: end it and wait until its memory is given back.
    this.worker = null;
    await worker.terminate();
    if (reply.outOfMemory) throw new RequestError(needsTooMuchMemory(pdfPath));
    throw new Error(reply.failed);
  }
}
