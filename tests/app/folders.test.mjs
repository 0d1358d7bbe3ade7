// A folder tree with a symbolic-link loop opened in the window with "Include subfolders" on:
// the PDFs of its subfolders are queued, the loop and the hidden folder are left out (the loop
// with a message), and the conversion mirrors the tree under the output folder.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeFixtures } from "../fixtures/make-pdfs.mjs";
import { AppProcess, EXE, run, waitFor } from "./app-harness.mjs";

const rowNames = (page) =>
  page.evaluate(
    "Array.from(document.querySelectorAll('#queue .row .row-title')).map((el) => el.textContent)",
  );
const toastText = (page) => page.evaluate("document.getElementById('toast').textContent");

describe("subfolders in the window", () => {
  let dir;

  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-folders-"));
    const fixtures = path.join(dir, "fixtures");
    fs.mkdirSync(fixtures);
    makeFixtures(fixtures);
    const tree = path.join(dir, "tree");
    for (const name of ["a.pdf", "sub/b.pdf", "sub/deeper/c.pdf", ".hidden/d.pdf"]) {
      fs.mkdirSync(path.dirname(path.join(tree, name)), { recursive: true });
      fs.copyFileSync(path.join(fixtures, "one-page.pdf"), path.join(tree, name));
    }
    fs.symlinkSync(tree, path.join(tree, "sub", "loop"));
  });

  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  it("queues the tree without its loop and mirrors it in the output folder", async () => {
    const app = await AppProcess.start();
    try {
      const page = await app.page();
      const out = path.join(dir, "out");
      await page.invoke("settings_set", { partial: { includeSubfolders: true, outDir: out } });

      // Opened from a file manager: the running window gets the tree.
      const env = { ...process.env, ...app.home.env, QTWEBENGINE_DISABLE_SANDBOX: "1" };
      delete env.QTWEBENGINE_REMOTE_DEBUGGING;
      const second = await run(EXE, ["tree"], { env, cwd: dir, timeout: 20000 });
      assert.equal(second.code, 0, second.stderr);
      await waitFor(async () => (await rowNames(page)).length === 3, { what: "the tree's rows" });
      assert.deepEqual(await rowNames(page), ["a.pdf", "b.pdf", "c.pdf"]);
      const loop = path.join(dir, "tree", "sub", "loop");
      await waitFor(async () => (await toastText(page)).includes(`Skipped the folder ${loop}`), {
        what: "the loop's message",
      });
      assert.match(await toastText(page), /which holds it \(a symbolic-link loop\)\./);

      await page.evaluate("document.getElementById('btn-convert').click()");
      const texts = ["a.txt", "sub/b.txt", "sub/deeper/c.txt"].map((name) => path.join(out, name));
      await waitFor(async () => texts.every((file) => fs.existsSync(file)), {
        what: "the mirrored text files",
        timeout: 60000,
      });
      assert.equal(fs.existsSync(path.join(out, "sub", "loop")), false);
      assert.equal(fs.existsSync(path.join(out, ".hidden")), false);
      assert.deepEqual(fs.readdirSync(out).sort(), ["a.txt", "sub"]);
      page.close();
    } finally {
      await app.stop();
    }
  });
});
