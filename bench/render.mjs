// What one progress event ("pdf:progress") costs the page with a long queue: the page files in
// Debian's Chromium against the shell double of the page tests, a queue of N rows, then progress
// events for rows spread over the queue ("running", then "done" with pages, bytes and the output
// file, as a batch sends them). Figures only, no pass or fail.
//
//   node bench/render.mjs [rows ...]          (default: 500 2000)
//
// QUILLMERE_RENDERER names another folder of page files, to compare two versions of the page.
import { startBrowser } from "../tests/page/page-harness.mjs";

const sizes = process.argv.length > 2 ? process.argv.slice(2).map(Number) : [500, 2000];
const EVENTS = 200; // per round; Chromium's clock is coarse, so a round is timed as a whole
const ROUNDS = 7; // the first warms up and is left out

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const browser = await startBrowser();
browser.context.setDefaultTimeout(120000); // 2000 rows on a busy machine take their time
try {
  console.log(
    `quillmere page, one progress event (median of ${ROUNDS - 1} rounds of ${EVENTS} events)`,
  );
  for (const rows of sizes) {
    const p = await (await browser.open()).ready();
    const files = Array.from(
      { length: rows },
      (_, i) => `/bench/queue/${String(i).padStart(5, "0")}.pdf`,
    );
    await p.addThroughPicker(files);
    await p.waitForRows(rows);
    await p.waitForText("#preview", `Text of ${files[0]}`);
    const figures = await p.page.evaluate(
      async ([paths, events, rounds]) => {
        const payload = (k, round) => {
          const pdfPath = paths[(k * 7919 + round * 31) % paths.length];
          return k % 2 === 0
            ? { pdfPath, status: "running", pages: null, bytes: null, outPath: "", error: "" }
            : {
                pdfPath,
                status: "done",
                pages: 3 + round,
                bytes: 4096 + k,
                outPath: `/out/${k}.txt`,
                error: "",
              };
        };
        const frame = () =>
          new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const script = [];
        const layout = [];
        for (let round = 0; round < rounds; round++) {
          // Script only: the events one after the other, as they come when the page is busy.
          await frame();
          let start = performance.now();
          for (let k = 0; k < events; k++) window.__double.emit("pdf:progress", payload(k, round));
          const scriptMs = (performance.now() - start) / events;
          // Script, style and layout: each event followed by the layout it causes.
          await frame();
          start = performance.now();
          for (let k = 0; k < events; k++) {
            window.__double.emit("pdf:progress", payload(k, round + rounds));
            void document.body.offsetHeight;
          }
          const layoutMs = (performance.now() - start) / events;
          if (round > 0) {
            script.push(scriptMs);
            layout.push(layoutMs);
          }
        }
        return { script, layout };
      },
      [files, EVENTS, ROUNDS],
    );
    if (p.errors.length > 0) throw new Error(`page errors: ${p.errors.join("; ")}`);
    const ms = (values) => `${median(values).toFixed(3)} ms`;
    console.log(
      `  ${String(rows).padStart(5)} rows: script ${ms(figures.script)}, ` +
        `with style and layout ${ms(figures.layout)}`,
    );
    await p.close();
  }
} finally {
  await browser.close();
}
