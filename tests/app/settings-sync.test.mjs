// The settings file shared by the running window and the command line: what one writes, the
// other keeps and the window's page hears; a settings file that does not parse is kept aside
// and the window says so; one the reader must refuse ends the start with a clear reason.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeFixtures } from "../fixtures/make-pdfs.mjs";
import { AppProcess, EXE, run, waitFor } from "./app-harness.mjs";

const APP_ID = "io.quillmere.desktop.pdftotext.app";
const SETTINGS = "quillmere-settings.json";

// A configuration folder of the test's own, so the settings file exists before the app starts.
function configFolder() {
  const config = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-settings-sync-"));
  const file = path.join(config, APP_ID, SETTINGS);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  return { config, file, remove: () => fs.rmSync(config, { recursive: true, force: true }) };
}

function readSettings(file) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return null;
  }
}

describe("settings shared by the window and the command line", () => {
  let fixtures;
  let out;
  let app;
  let page;

  before(async () => {
    fixtures = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-settings-pdfs-"));
    makeFixtures(fixtures);
    out = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-settings-out-"));
    app = await AppProcess.start();
    page = await app.page();
    await page.evaluate(`(async () => {
      window.__heard = [];
      await window.__VESSA__.event.listen("settings:changed", (e) =>
        window.__heard.push(e.payload));
      return true;
    })()`);
  });

  after(async () => {
    page?.close();
    await app?.stop();
    fs.rmSync(fixtures, { recursive: true, force: true });
    fs.rmSync(out, { recursive: true, force: true });
  });

  it("keeps the command line's output folder through the window's next change", async () => {
    const file = path.join(app.home.env.XDG_CONFIG_HOME, APP_ID, SETTINGS);
    const pdf = path.join(fixtures, "one-page.pdf");
    const converted = await run(EXE, ["convert", "-o", out, pdf], {
      env: { ...process.env, ...app.home.env },
    });
    assert.equal(converted.code, 0, converted.stderr);
    assert.equal(readSettings(file).outDir, out);

    // The window read the file back: its page heard the new folder and shows it.
    const label = await waitFor(
      () =>
        page.evaluate(
          `window.__heard.some((s) => s.outDir === ${JSON.stringify(out)}) &&
           document.getElementById("out-label").textContent`,
        ),
      { what: "the page to hear the new output folder" },
    );
    assert.equal(label, `Output: ${out}`);

    // A change in the settings sheet is saved on top of it.
    await page.evaluate(`document.getElementById("btn-settings").click(); 1`);
    await page.evaluate(`document.getElementById("setting-aot").click(); 1`);
    const saved = await waitFor(
      () => readSettings(file)?.alwaysOnTop === true && readSettings(file),
      { what: "Always on top to be saved" },
    );
    assert.equal(saved.outDir, out);
    const mine = await page.invoke("settings_get", {});
    assert.equal(mine.value.outDir, out);
    assert.equal(mine.value.alwaysOnTop, true);
  });
});

describe("a settings file the window cannot use", () => {
  it("sets aside a file that does not parse, starts with the defaults and says so", async () => {
    const { config, file, remove } = configFolder();
    const broken = '{\n  "opacity": 0.5,\n  "outDir": "/home/u/Texts",\n}';
    fs.writeFileSync(file, broken);
    const app = await AppProcess.start({ env: { XDG_CONFIG_HOME: config } });
    try {
      const page = await app.page();
      const toast = await waitFor(
        () =>
          page.evaluate(
            // The text stays after the toast hides, so a slow poll cannot miss it.
            `document.getElementById("toast").textContent.includes("settings file") &&
             document.getElementById("toast").textContent`,
          ),
        { what: "the toast about the settings file" },
      );
      const kept = fs
        .readdirSync(path.dirname(file))
        .filter((name) => name.startsWith(`${SETTINGS}.unreadable-`));
      assert.equal(kept.length, 1);
      assert.equal(fs.readFileSync(path.join(path.dirname(file), kept[0]), "utf8"), broken);
      assert.match(toast, new RegExp(kept[0].replace(/\./g, "\\.")));
      assert.equal(readSettings(file).opacity, 1.0);
      page.close();
    } finally {
      await app.stop();
      remove();
    }
  });

  it("ends the start with status 101 when the settings file is a FIFO", async () => {
    const { config, file, remove } = configFolder();
    execFileSync("mkfifo", [file]);
    const app = await AppProcess.start({ env: { XDG_CONFIG_HOME: config } });
    try {
      let timer;
      const status = await Promise.race([
        app.exited,
        new Promise((resolve) => (timer = setTimeout(() => resolve("still running"), 60000))),
      ]);
      clearTimeout(timer);
      assert.deepEqual(status, { code: 101, signal: null });
      assert.match(app.stderr, new RegExp(`${file.replace(/\./g, "\\.")}: not a regular file`));
      assert.ok(fs.statSync(file).isFIFO());
    } finally {
      await app.stop();
      remove();
    }
  });
});
