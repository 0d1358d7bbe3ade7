// Batch conversion from the page of the real app, through `window.__VESSA__`, with the real PDF
// host on generated PDFs: live progress events, the answer after them, the output files, batches
// one after another, cancellation during a batch, and the folder opened when asked.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { pathToFileURL } from "node:url";
import { makeFixtures } from "../fixtures/make-pdfs.mjs";
import { AppProcess, waitFor } from "./app-harness.mjs";
import { fakeOpener } from "./desktop-fakes.mjs";

describe("converting from the page", () => {
  let fixtures;
  let expected;
  let out;
  let opener;
  let app;
  let page;

  const pdf = (name) => path.join(fixtures, name);
  const txt = (name) => name.replace(/\.pdf$/, ".txt");

  // What the page saw since the last call: progress events, settings changes, answers.
  const log = () => page.evaluate("window.__log");

  // Starts a batch from the page without waiting for it; its answer lands in the log.
  function startBatch(tag, payload) {
    return page.evaluate(`window.__convert(${JSON.stringify(tag)}, ${JSON.stringify(payload)}); 1`);
  }

  async function answerOf(tag) {
    const entry = await waitFor(
      async () => (await log()).find((e) => e.kind === "answer" && e.tag === tag),
      { timeout: 60000, what: `the answer of batch ${tag}` },
    );
    return entry.value;
  }

  before(async () => {
    fixtures = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-convert-pdfs-"));
    expected = makeFixtures(fixtures);
    out = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-convert-out-"));
    opener = fakeOpener();
    app = await AppProcess.start({ env: opener.env });
    page = await app.page();
    await page.evaluate(`(async () => {
      window.__log = [];
      window.__cancelAtFirstRun = false;
      const core = window.__VESSA__.core;
      await window.__VESSA__.event.listen("pdf:progress", (e) => {
        window.__log.push({ kind: "progress", ...e.payload });
        if (e.payload.status === "running" && window.__cancelAtFirstRun) {
          window.__cancelAtFirstRun = false;
          core
            .invoke("pdf_cancel", {})
            .then((value) => window.__log.push({ kind: "cancel", value }));
        }
      });
      await window.__VESSA__.event.listen("settings:changed", (e) =>
        window.__log.push({ kind: "settings", outDir: e.payload.outDir }));
      window.__convert = (tag, payload) => core.invoke("pdf_convert", { payload }).then(
        (value) => window.__log.push({ kind: "answer", tag, value }),
        (error) => window.__log.push({ kind: "answer", tag, error }));
      return true;
    })()`);
  });

  after(async () => {
    page?.close();
    await app?.stop();
    opener?.remove();
    fs.rmSync(fixtures, { recursive: true, force: true });
    fs.rmSync(out, { recursive: true, force: true });
  });

  it("converts PDFs with live progress, answering after the last event", async () => {
    await page.evaluate("window.__log = []; 1");
    const dir = path.join(out, "first");
    const names = ["one-page.pdf", "ten-pages.pdf", "not-a-pdf.pdf"];
    await startBatch("A", { files: names.map(pdf), outDir: dir });
    const answer = await answerOf("A");

    assert.equal(answer.ok, true);
    assert.equal(answer.outDir, dir);
    assert.equal(answer.cancelled, false);
    assert.deepEqual(
      answer.results.map((r) => [r.ok, r.pdfPath, r.outPath]),
      names.map((name, i) => [i < 2, pdf(name), path.join(dir, txt(name))]),
    );
    assert.deepEqual(
      answer.results.slice(0, 2).map((r) => r.pages),
      [expected["one-page.pdf"].pages, expected["ten-pages.pdf"].pages],
    );
    assert.equal(typeof answer.results[2].error, "string");
    for (const name of names.slice(0, 2)) {
      assert.equal(fs.readFileSync(path.join(dir, txt(name)), "utf8"), expected[name].text);
    }
    assert.equal(fs.existsSync(path.join(dir, "not-a-pdf.txt")), false);

    // The folder is remembered and announced first; every event precedes the answer. Files run
    // side by side, so their events interleave: each starts in input order and ends after it
    // started.
    // Besides, each PDF read reports its first page (and later pages once a second) as
    // "running" with `page` and `pages`, between its start and its end.
    const all = await log();
    const pageReports = all.filter((e) => e.kind === "progress" && e.page !== undefined);
    assert.deepEqual(
      pageReports
        .filter((e) => e.page === 1)
        .map((e) => [e.status, e.index, e.pages])
        .sort(),
      [
        ["running", 0, 1],
        ["running", 1, 10],
      ],
    );
    for (const report of pageReports) {
      const at = all.indexOf(report);
      const started = all.findIndex((e) => e.kind === "progress" && e.index === report.index);
      const ended = all.findIndex(
        (e) => e.kind === "progress" && e.index === report.index && e.status === "done",
      );
      assert.ok(started < at && at < ended, JSON.stringify(all));
    }
    const seen = all.filter((e) => !pageReports.includes(e));
    const shown = seen.map((e) =>
      e.kind === "progress" ? `${e.status} ${e.index}/${e.total}` : e.kind,
    );
    assert.equal(shown[0], "settings");
    assert.equal(shown.at(-1), "answer");
    assert.deepEqual(
      shown.filter((e) => e.startsWith("running")),
      ["running 0/3", "running 1/3", "running 2/3"],
    );
    for (const [i, outcome] of ["done", "done", "error"].entries()) {
      const started = shown.indexOf(`running ${i}/3`);
      const ended = shown.indexOf(`${outcome} ${i}/3`);
      assert.ok(started > 0 && ended > started, JSON.stringify(shown));
    }
    assert.equal(shown.length, 8, JSON.stringify(shown));
    assert.equal(seen[0].outDir, dir);
    assert.equal((await page.invoke("app_get_state", {})).value.settings.outDir, dir);
  });

  it("starts a second batch only after the first has answered", async () => {
    await page.evaluate("window.__log = []; 1");
    const first = ["many-pages.pdf", "ten-pages.pdf"].map(pdf);
    const second = [pdf("one-page.pdf")];
    await startBatch("A", { files: first, outDir: path.join(out, "a") });
    await startBatch("B", { files: second, outDir: path.join(out, "b") });
    const answer = await answerOf("B");
    assert.equal(answer.ok, true);
    assert.equal(answer.results[0].ok, true);

    const seen = await log();
    const answeredA = seen.findIndex((e) => e.kind === "answer" && e.tag === "A");
    const answeredB = seen.findIndex((e) => e.kind === "answer" && e.tag === "B");
    assert.ok(answeredA >= 0 && answeredA < answeredB, JSON.stringify(seen));
    const index = (pred) => seen.findIndex(pred);
    const lastOfA = seen.findLastIndex((e) => e.kind === "progress" && first.includes(e.pdfPath));
    const firstOfB = index((e) => e.kind === "progress" && second.includes(e.pdfPath));
    assert.ok(lastOfA < answeredA && answeredA < firstOfB, JSON.stringify(seen));
    assert.equal(
      fs.readFileSync(path.join(out, "b", "one-page.txt"), "utf8"),
      expected["one-page.pdf"].text,
    );
  });

  it("answers pdf_cancel at once; the batch stops after its current PDF", async () => {
    await page.evaluate("window.__log = []; window.__cancelAtFirstRun = true; 1");
    const files = [
      "many-pages.pdf",
      "ten-pages.pdf",
      "one-page.pdf",
      "cjk.pdf",
      "positioned.pdf",
      "updated.pdf",
    ].map(pdf);
    await startBatch("C", { files, outDir: path.join(out, "c") });
    const answer = await answerOf("C");

    const seen = await log();
    const cancelled = seen.findIndex((e) => e.kind === "cancel");
    assert.ok(cancelled >= 0, JSON.stringify(seen));
    assert.deepEqual(seen[cancelled].value, { ok: true });
    assert.ok(cancelled < seen.findIndex((e) => e.kind === "answer"));

    assert.equal(answer.cancelled, true);
    const results = answer.results;
    assert.ok(results.length >= 2 && results.length < files.length, JSON.stringify(results));
    assert.deepEqual(results.at(-1), {
      ok: false,
      pdfPath: files[results.length - 1],
      error: "Cancelled.",
    });
    assert.ok(results.slice(0, -1).every((r) => r.ok === true));
    // The PDFs after the cancelled one get no event at all.
    const later = files.slice(results.length);
    assert.equal(seen.filter((e) => e.kind === "progress" && later.includes(e.pdfPath)).length, 0);
  });

  it("opens the output folder when asked to and something was converted", async () => {
    const set = await page.invoke("settings_set", { partial: { openWhenDone: true } });
    assert.equal(set.value.openWhenDone, true);
    try {
      await page.evaluate("window.__log = []; 1");
      await startBatch("failed", { files: [pdf("not-a-pdf.pdf")], outDir: path.join(out, "none") });
      assert.equal((await answerOf("failed")).results[0].ok, false);
      const dir = path.join(out, "opened");
      await startBatch("done", { files: [pdf("one-page.pdf")], outDir: dir });
      assert.equal((await answerOf("done")).results[0].ok, true);
      // Opened from the batch's worker through the event loop; only the second batch opens.
      await waitFor(() => opener.opened().length > 0, { what: "xdg-open" });
      assert.deepEqual(opener.opened(), [pathToFileURL(dir).href]);
    } finally {
      await page.invoke("settings_set", { partial: { openWhenDone: false } });
    }
  });
});
