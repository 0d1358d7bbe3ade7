// The extraction worker thread (started by extractor.mjs): loads pdf.js, then extracts one PDF
// per message.
import module from "node:module";
import { parentPort, workerData } from "node:worker_threads";
import { redirectConsole } from "./console.mjs";
import { extract } from "./extract.mjs";
import { RequestError } from "./messages.mjs";
import { enableCompileCache, loadPdfjs } from "./pdfjs-load.mjs";

// The worker thread: loads pdf.js, then extracts one PDF per message. Expected failures are
// answered as { error }; anything else ends the worker and is reported by the main thread.
async function workerMain(modules, cancelFlag) {
  redirectConsole();
  const cancelled = () => Atomics.load(cancelFlag, 0) === 1;
  const cached = enableCompileCache();
  try {
    await loadPdfjs(modules);
  } catch (err) {
    parentPort.postMessage({ error: err.message });
    return;
  }
  // Written now: a worker that runs out of memory is ended before Node would write it.
  if (cached && typeof module.flushCompileCache === "function") module.flushCompileCache();
  parentPort.on("message", async ({ pdfPath, languages, layout, progress, password }) => {
    try {
      const report = (page, pages) => parentPort.postMessage({ progress: { page, pages } });
      const result = await extract(pdfPath, {
        languages,
        layout,
        cancelled,
        progress: progress ? report : null,
        password,
      });
      password = undefined;
      parentPort.postMessage(Object.assign({ ok: true }, result));
    } catch (err) {
      if (!(err instanceof RequestError)) throw err;
      parentPort.postMessage({ error: err.message, code: err.code });
    }
  });
  parentPort.postMessage({ loaded: true });
}

workerMain(workerData.modules, workerData.cancelFlag);
