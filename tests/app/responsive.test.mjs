// The window keeps answering while a command waits: a preview held inside the PDF host (the host
// reads its PDF only when the test lets it) must not keep the event loop from answering the page.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeFixtures } from "../fixtures/make-pdfs.mjs";
import { AppProcess, waitFor } from "./app-harness.mjs";
import { hostGate } from "./host-gate.mjs";

// Settles with `promise`, or with "no answer" after `ms`.
const within = (promise, ms) =>
  Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve("no answer"), ms))]);

describe("a window that never freezes", () => {
  let fixtures;
  let gate;
  let app;
  let page;

  before(async () => {
    fixtures = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-responsive-"));
    makeFixtures(fixtures);
    gate = hostGate();
    app = await AppProcess.start({ env: gate.env });
    page = await app.page();
  });

  after(async () => {
    page?.close();
    await app?.stop();
    gate?.remove();
    fs.rmSync(fixtures, { recursive: true, force: true });
  });

  it("answers the page while a preview waits for the PDF host", async () => {
    const pdf = path.join(fixtures, "hold-read.pdf");
    fs.copyFileSync(path.join(fixtures, "ten-pages.pdf"), pdf);
    await page.evaluate(`(() => {
      window.__preview = null;
      window.__VESSA__.core.invoke("pdf_preview", { pdfPath: ${JSON.stringify(pdf)} })
        .then((value) => (window.__preview = value));
      return 1;
    })()`);
    // The host has started and is held reading the PDF.
    await waitFor(() => gate.hosts().length === 1, { what: "the PDF host to start" });
    for (let i = 0; i < 3; i += 1) {
      const state = await within(page.invoke("app_get_state", {}), 10000);
      assert.equal(state.ok, true, `app_get_state answered: ${JSON.stringify(state)}`);
      assert.equal(await page.evaluate("window.__preview"), null, "the preview still waits");
    }
    const visible = await within(page.invoke("window:is-visible", { label: "main" }), 10000);
    assert.deepEqual(visible, { ok: true, value: true });

    gate.open(pdf);
    const reply = await waitFor(() => page.evaluate("window.__preview"), {
      what: "the preview's answer",
    });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.pages, 10);
  });
});
