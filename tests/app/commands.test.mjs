// The page of the real executable calling commands through `window.__VESSA__`: the rejection
// texts of the command surface, the permission set, events, window handles and a real preview.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeFixtures } from "../fixtures/make-pdfs.mjs";
import { AppProcess, waitFor } from "./app-harness.mjs";

describe("commands from the page", () => {
  let app;
  let page;
  let fixtures;
  let expected;

  before(async () => {
    fixtures = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-app-pdfs-"));
    expected = makeFixtures(fixtures);
    app = await AppProcess.start();
    page = await app.page();
  });

  after(async () => {
    page?.close();
    await app?.stop();
    fs.rmSync(fixtures, { recursive: true, force: true });
  });

  it("serves the page from the app's own origin under its policy", async () => {
    assert.equal(await page.evaluate("location.origin"), "vessa://localhost");
    const policy = await page.evaluate(
      "document.head.firstElementChild.getAttribute('http-equiv') + ' | ' + " +
        "document.head.firstElementChild.getAttribute('content')",
    );
    assert.match(policy, /^Content-Security-Policy \| default-src 'self';/);
    assert.match(policy, /script-src 'self'( 'sha256-[A-Za-z0-9+/]+=*'){3}/);
    // Every script of the page ran: the facade exists.
    assert.equal(await page.evaluate("typeof window.quillmere"), "object");
  });

  it("rejects pdf_collect without inputPath with the decoder's text", async () => {
    assert.deepEqual(await page.invoke("pdf_collect", {}), {
      ok: false,
      value:
        "invalid args `inputPath` for command `pdf_collect`: command pdf_collect missing " +
        "required key inputPath",
    });
    // Called without arguments at all, the script API sends an empty object.
    assert.deepEqual(await page.invoke("pdf_collect"), await page.invoke("pdf_collect", {}));
  });

  it("looks command names up exactly", async () => {
    for (const name of ["PDF_COLLECT", "Pdf_collect", "pdf_Preview"]) {
      assert.deepEqual(await page.invoke(name, { inputPath: fixtures }), {
        ok: false,
        value: `Command ${name} not found`,
      });
    }
    const found = await page.invoke("pdf_collect", { inputPath: fixtures });
    assert.equal(found.ok, true);
    assert.equal(found.value.ok, true);
    assert.ok(found.value.files.some((file) => file.endsWith("/one-page.pdf")));
  });

  it("refuses shell operations outside the permission set", async () => {
    for (const op of ["window:destroy", "updater:check", "window:set-title", "Window:close"]) {
      assert.deepEqual(await page.invoke(op, { label: "main" }), {
        ok: false,
        value: `Command ${op} not allowed by ACL`,
      });
    }
    assert.equal(
      await page.evaluate(
        "window.__VESSA__.window.current().destroy().then(() => 'destroyed', (e) => e)",
      ),
      "Command window:destroy not allowed by ACL",
    );
  });

  it("answers shell operations inside the set", async () => {
    assert.deepEqual(await page.invoke("app:version"), { ok: true, value: "1.0.20" });
    assert.deepEqual(await page.invoke("window:get-all"), { ok: true, value: ["main"] });
    assert.deepEqual(await page.invoke("window:title", { label: "main" }), {
      ok: true,
      value: "Quillmere",
    });
    assert.equal(await page.evaluate("window.__VESSA__.window.current().label"), "main");
    assert.equal(
      await page.evaluate("window.__VESSA__.webviewWindow.current().isMaximized()"),
      false,
    );
  });

  it("delivers events to listeners with their payload until they unlisten", async () => {
    await page.evaluate(`(async () => {
      window.__seen = [];
      window.__unlisten = await window.__VESSA__.event.listen("test:ping", (e) => {
        window.__seen.push(e);
      });
      await window.__VESSA__.core.invoke("event:emit", { event: "test:ping", payload: { n: 1 } });
      await window.__VESSA__.core.invoke("event:emit", { event: "test:other", payload: 2 });
    })()`);
    const seen = await waitFor(async () => {
      const list = await page.evaluate("window.__seen");
      return list.length > 0 && list;
    });
    assert.equal(seen.length, 1);
    assert.equal(seen[0].event, "test:ping");
    assert.deepEqual(seen[0].payload, { n: 1 });
    assert.equal(typeof seen[0].id, "number");

    await page.evaluate(`(async () => {
      await window.__unlisten();
      await window.__VESSA__.core.invoke("event:emit", { event: "test:ping", payload: 3 });
      // A round trip after the emit: any event would have arrived before its reply.
      await window.__VESSA__.core.invoke("app:name");
    })()`);
    assert.equal(await page.evaluate("window.__seen.length"), 1);
  });

  it("previews a real PDF through the PDF host", async () => {
    const pdf = path.join(fixtures, "one-page.pdf");
    const reply = await page.invoke("pdf_preview", { pdfPath: pdf });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.value.ok, true, JSON.stringify(reply.value));
    assert.equal(reply.value.text, expected["one-page.pdf"].text);
    assert.equal(reply.value.pages, 1);
  });

  it("answers a failed preview with a failure object, not a rejection", async () => {
    const reply = await page.invoke("pdf_preview", { pdfPath: path.join(fixtures, "nope.pdf") });
    assert.equal(reply.ok, true);
    assert.equal(reply.value.ok, false);
    assert.equal(typeof reply.value.error, "string");
  });
});
