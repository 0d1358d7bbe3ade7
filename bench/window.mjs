// Figures of the workflow in the window of the real executable: PDFs added through the file
// chooser (a stand-in portal answers it), previews of rows clicked in the queue, a batch started
// with Convert, and how quickly the event loop answers the page while a 500-page preview and
// that batch run.
// Figures only, no pass or fail. Needs a display and a session bus: run under
// `xvfb-run -a dbus-run-session`.
//
//   node bench/window.mjs [executable] [corpus folder with expected.json]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { makeBench } from "../tests/fixtures/make-pdfs.mjs";
import { AppProcess, waitFor } from "../tests/app/app-harness.mjs";
import { startFakeDesktop } from "../tests/app/desktop-fakes.mjs";

const exe = process.argv[2] ? path.resolve(process.argv[2]) : undefined;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-bench-window-"));
const corpus = process.argv[3] ? path.resolve(process.argv[3]) : path.join(scratch, "corpus");
if (!process.argv[3]) makeBench(40, corpus);
const expected = JSON.parse(fs.readFileSync(path.join(corpus, "expected.json"), "utf8"));
const files = Object.keys(expected)
  .sort()
  .map((name) => path.join(corpus, name));
const pages = Object.values(expected).reduce((sum, e) => sum + e.pages, 0);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

// One 500-page PDF made of the corpus's pages.
const longPdf = path.join(scratch, "long-500.pdf");
const joined = path.join(scratch, "joined.pdf");
execFileSync("qpdf", ["--empty", "--pages", ...files, "--", joined]);
execFileSync("qpdf", ["--empty", "--pages", joined, "1-500", "--", longPdf]);

const answers = path.join(scratch, "answers");
fs.writeFileSync(answers, ["0", ...files.map((f) => pathToFileURL(f).href)].join("\n") + "\n");
const desktop = await startFakeDesktop(["--file-chooser", answers]);
const app = await AppProcess.start({ exe });
try {
  const page = await app.page();
  const rows = () => page.evaluate("document.querySelectorAll('#queue .row').length");
  await waitFor(() => page.evaluate("document.getElementById('out-label').textContent !== ''"));

  // Adding: from the click to every row in the page, timed in the page (the first preview that
  // follows starts the PDF host on the event-loop thread and would hold up the measurement).
  await page.evaluate(`(() => {
    window.__rowsAt = null;
    new MutationObserver(() => {
      if (window.__rowsAt === null &&
          document.querySelectorAll('#queue .row').length === ${files.length}) {
        window.__rowsAt = performance.now();
      }
    }).observe(document.getElementById('queue'), { childList: true });
    window.__clickAt = performance.now();
    document.getElementById('btn-add-files').click();
    return 1;
  })()`);
  await waitFor(async () => (await rows()) === files.length, { interval: 5 });
  const addMs = Math.round(await page.evaluate("window.__rowsAt - window.__clickAt"));
  let start;
  await waitFor(() =>
    page.evaluate("document.getElementById('preview').textContent !== 'Extracting…'"),
  );

  // Previews: from a click on a row to its text in the preview pane.
  const previewMs = [];
  const previewPages = [];
  for (let i = 1; i < Math.min(files.length, 11); i += 1) {
    start = Date.now();
    await page.evaluate(`document.querySelectorAll('#queue .row')[${i}].click(); 1`);
    await waitFor(
      () =>
        page.evaluate(`(() => {
          const text = document.getElementById('preview').textContent;
          return text !== 'Extracting…' && document.querySelectorAll('#queue .row')[${i}]
            .classList.contains('active');
        })()`),
      { interval: 2 },
    );
    previewMs.push(Date.now() - start);
    previewPages.push(expected[path.basename(files[i])].pages);
  }

  // A long preview (500 pages) asked for directly, with round trips of app_get_state all along.
  const previewTrips = [];
  start = Date.now();
  await page.evaluate(`(() => {
    window.__longPreview = null;
    window.__VESSA__.core.invoke("pdf_preview", { pdfPath: ${JSON.stringify(longPdf)} })
      .then((reply) => (window.__longPreview = reply), (error) => (window.__longPreview = error));
    return 1;
  })()`);
  for (;;) {
    const t = Date.now();
    await page.invoke("app_get_state", {});
    previewTrips.push(Date.now() - t);
    if (await page.evaluate("window.__longPreview !== null")) break;
  }
  const longPreviewMs = Date.now() - start;
  const longPages = await page.evaluate("window.__longPreview && window.__longPreview.pages");

  // The batch: from the click on Convert to the toast, with round trips of a command that the
  // event loop answers (app_get_state) measured all along.
  start = Date.now();
  await page.evaluate("document.getElementById('btn-convert').click(); 1");
  const roundTrips = [];
  let done = false;
  while (!done) {
    const t = Date.now();
    await page.invoke("app_get_state", {});
    roundTrips.push(Date.now() - t);
    done = await page.evaluate(
      "(document.getElementById('toast').textContent || '').startsWith('Converted')",
    );
  }
  const convertMs = Date.now() - start;
  const toast = await page.evaluate("document.getElementById('toast').textContent");
  page.close();

  console.log(`quillmere window workflow, ${files.length} PDFs / ${pages} pages`);
  console.log(`  Add PDFs… click → ${files.length} rows shown: ${addMs} ms`);
  console.log(
    `  row click → preview shown: median ${median(previewMs)} ms over ${previewMs.length} rows ` +
      `(${Math.min(...previewPages)}–${Math.max(...previewPages)} pages each)`,
  );
  console.log(
    `  Convert click → "${toast}": ${convertMs} ms, ${((pages * 1000) / convertMs).toFixed(0)} ` +
      "pages/s",
  );
  console.log(
    `  app_get_state round trip during a ${longPages}-page preview (${longPreviewMs} ms): ` +
      `median ${median(previewTrips)} ms, 95th percentile ${percentile(previewTrips, 0.95)} ms, ` +
      `max ${Math.max(...previewTrips)} ms (${previewTrips.length} calls)`,
  );
  console.log(
    `  app_get_state round trip during the batch: median ${median(roundTrips)} ms, ` +
      `95th percentile ${percentile(roundTrips, 0.95)} ms, max ${Math.max(...roundTrips)} ms ` +
      `(${roundTrips.length} calls)`,
  );
} finally {
  await app.stop();
  await desktop.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
