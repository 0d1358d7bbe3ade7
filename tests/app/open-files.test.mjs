// PDFs opened with Quillmere from a file manager ("quillmere %F") or a shell: the PDFs and the
// PDFs of folders named on the command line go to the window's queue, also when Quillmere runs
// already (the new process hands them over and ends), and a word that names nothing is a usage
// error rather than a window.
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
const rowCount = (page) => page.evaluate("document.querySelectorAll('#queue .row').length");

describe("opening PDFs with Quillmere", () => {
  let dir;

  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-open-"));
    const fixtures = path.join(dir, "fixtures");
    fs.mkdirSync(fixtures);
    makeFixtures(fixtures);
    fs.mkdirSync(path.join(dir, "papers"));
    for (const name of ["b.pdf", "a.pdf"]) {
      fs.copyFileSync(path.join(fixtures, "one-page.pdf"), path.join(dir, "papers", name));
    }
    fs.copyFileSync(path.join(fixtures, "ten-pages.pdf"), path.join(dir, "report.pdf"));
    fs.writeFileSync(path.join(dir, "notes.txt"), "not a PDF\n");
  });

  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  it("queues the PDFs named at start and those a later launch hands over", async () => {
    const app = await AppProcess.start({ args: [path.join(dir, "report.pdf")] });
    try {
      const page = await app.page();
      await waitFor(async () => (await rowCount(page)) === 1, { what: "the first PDF's row" });

      // A second launch from the folder, with a relative folder, a file that is no PDF and a
      // name that does not exist: it ends with status 0 and the running window gets the PDFs.
      const env = { ...process.env, ...app.home.env, QTWEBENGINE_DISABLE_SANDBOX: "1" };
      delete env.QTWEBENGINE_REMOTE_DEBUGGING;
      const second = await run(EXE, ["papers", "notes.txt", "gone.pdf", "report.pdf"], {
        env,
        cwd: dir,
        timeout: 20000,
      });
      assert.equal(second.code, 0, second.stderr);
      assert.equal(second.stdout, "");
      await waitFor(async () => (await rowCount(page)) === 3, { what: "the handed-over rows" });
      assert.deepEqual(await rowNames(page), ["report.pdf", "a.pdf", "b.pdf"]);
      // What gave nothing is named in the window, with the reason.
      await waitFor(
        async () =>
          (await page.evaluate(`document.getElementById("not-added-text").textContent`)) ===
          "Not added: notes.txt is not a PDF; gone.pdf does not exist.",
        { what: "the line naming what was not added" },
      );
      assert.equal(app.exitStatus, null, "the first instance runs on");

      // A file manager's stale item alone: the window says so, the launch ends with status 0.
      const gone = await run(EXE, [path.join(dir, "gone too.pdf")], { env, timeout: 20000 });
      assert.equal(gone.code, 0, gone.stderr);
      await waitFor(
        async () =>
          (await page.evaluate(`document.getElementById("not-added-text").textContent`)) ===
          "Not added: gone too.pdf does not exist.",
        { what: "the missing file named" },
      );
      page.close();
    } finally {
      await app.stop();
    }
  });

  it("rejects a first word that is neither a command, an option nor a path", async () => {
    const result = await run(EXE, ["frobnicate", "report.pdf"], { cwd: dir, timeout: 20000 });
    assert.equal(result.code, 2);
    assert.equal(result.stdout, "");
    assert.match(result.stderr, /^quillmere: unknown command or file: frobnicate\n/);
  });
});
