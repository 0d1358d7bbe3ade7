// Files dropped on the window reach the page with their full paths: a real XDND drag from
// another X client (a small Qt drag source), the mouse driven with xdotool.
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
    source = spawn(DRAG_SOURCE, ["800", "100", ...paths], { stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    source.stdout.setEncoding("utf8");
    source.stdout.on("data", (chunk) => (output += chunk));
    await waitFor(() => output.includes("ready"), { what: "the drag source" });

    // Press on the drag source, then move over the app's window until the page sees the drag.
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
    await run("xdotool", ["mouseup", "1"]);
    const dropped = await waitFor(() => page.evaluate("window.__dropped"), {
      what: "the drop",
    });

    assert.deepEqual(dropped, [
      { name: "café menu.pdf", path: paths[0] },
      { name: "plain.pdf", path: paths[1] },
      { name: "Folder One", path: paths[2] },
    ]);
    await waitFor(() => output.includes("drag finished"), { what: "the drag to end" });
  });
});
