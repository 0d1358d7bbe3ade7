// Files dropped on the window reach the page with their full paths: a real XDND drag from
// another X client (a small Qt drag source), the mouse driven with xdotool. The drag source ends
// as soon as its drag has (as a file manager may stop answering): a drop must not wait on it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { AppProcess, EXE, run, waitFor, xWindows } from "./app-harness.mjs";

const DRAG_SOURCE =
  process.env.QUILLMERE_DRAG_SOURCE ?? path.join(path.dirname(EXE), "quillmere_drag_source");

describe("dropping files on the window", () => {
  let app;
  let page;
  let dir;
  let source;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-drop-"));
    fs.writeFileSync(path.join(dir, "café menu.pdf"), "%PDF-1.4\n");
    fs.writeFileSync(path.join(dir, "plain.pdf"), "%PDF-1.4\n");
    fs.mkdirSync(path.join(dir, "Folder One"));
    fs.mkdirSync(path.join(dir, "Papers"));
    for (let i = 1; i <= 12; i += 1) {
      fs.writeFileSync(path.join(dir, "Papers", `paper ${i}.pdf`), "%PDF-1.4\n");
    }
    app = await AppProcess.start();
    page = await app.page();
    await waitFor(async () =>
      (await xWindows(app.child.pid, "Quillmere")).some((w) => w.mapState === "IsViewable"),
    );
  });

  after(async () => {
    source?.kill();
    await run("xdotool", ["mouseup", "1"]);
    page?.close();
    await app?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // Starts a drag source for `paths`, presses on it and moves over the window until the page
  // has seen the drag; the caller releases the button.
  async function dragOver(paths) {
    await page.evaluate("window.__dragged = false");
    source = spawn(DRAG_SOURCE, ["800", "100", ...paths], { stdio: ["ignore", "pipe", "pipe"] });
    const state = { output: "" };
    source.stdout.setEncoding("utf8");
    source.stdout.on("data", (chunk) => (state.output += chunk));
    await waitFor(() => state.output.includes("ready"), { what: "the drag source" });
    await run("xdotool", ["mousemove", "860", "160", "mousedown", "1"]);
    let step = 0;
    await waitFor(
      async () => {
        step += 1;
        await run("xdotool", ["mousemove", String(300 + (step % 2) * 4), "300"]);
        return page.evaluate("window.__dragged");
      },
      { interval: 50, what: "the drag to reach the page" },
    );
    return state;
  }

  it("gives every dropped file and folder its full path", async () => {
    await page.evaluate(`(() => {
      window.__dragged = false;
      window.__dropped = null;
      window.addEventListener("dragover", (e) => { e.preventDefault(); window.__dragged = true; },
                              true);
      window.addEventListener("drop", (e) => {
        e.preventDefault();
        window.__dropped = Array.from(e.dataTransfer.files, (f) => ({ name: f.name, path: f.path }));
      }, true);
    })()`);

    const paths = ["café menu.pdf", "plain.pdf", "Folder One"].map((name) => path.join(dir, name));
    const drag = await dragOver(paths);
    await run("xdotool", ["mouseup", "1"]);
    const dropped = await waitFor(() => page.evaluate("window.__dropped"), {
      what: "the drop",
    });

    assert.deepEqual(dropped, [
      { name: "café menu.pdf", path: paths[0] },
      { name: "plain.pdf", path: paths[1] },
      { name: "Folder One", path: paths[2] },
    ]);
    await waitFor(() => drag.output.includes("drag finished"), { what: "the drag to end" });
  });

  it("puts a dropped folder's PDFs in the queue well within a second, drop after drop", async () => {
    // The workspace's own drop handling (the listeners above only watch).
    await page.evaluate(`window.__dragged = false`);
    const folder = path.join(dir, "Papers");
    const times = [];
    for (let round = 0; round < 20; round += 1) {
      await page.evaluate(`document.getElementById("btn-clear").click()`);
      await waitFor(() => page.evaluate(`document.querySelectorAll("#queue .row").length === 0`));
      const drag = await dragOver([folder]);
      const dropped = Date.now();
      await run("xdotool", ["mouseup", "1"]);
      await waitFor(() => page.evaluate(`document.querySelectorAll("#queue .row").length === 12`), {
        interval: 10,
        what: `the PDFs of drop ${round + 1} in the queue`,
      });
      times.push(Date.now() - dropped);
      await waitFor(() => drag.output.includes("drag finished"), { what: "the drag to end" });
      await new Promise((resolve) => {
        if (source.exitCode !== null) resolve();
        else source.once("exit", resolve);
      });
    }
    console.log(`drop to queue, ms: ${times.join(" ")}`);
    assert.ok(
      times.every((ms) => ms < 1000),
      `every drop reaches the queue within 1 s: ${times.join(" ")} ms`,
    );
  });
});
