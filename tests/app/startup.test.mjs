// Start-up of the real executable: the window is shown at start-up (a minimised start keeps it
// hidden: see tray.test.mjs) with the page loaded in it, without its native frame; without a
// display the start fails with status 101.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, it } from "node:test";
import { AppProcess, EXE, run, waitFor, xWindows } from "./app-harness.mjs";

describe("start-up", () => {
  let app;
  const seen = [];

  before(async () => {
    app = await AppProcess.start();
    // Follow the main window's X map state from launch until it is viewable.
    await waitFor(
      async () => {
        const windows = await xWindows(app.child.pid, "Quillmere");
        if (windows.length > 0) {
          const state = windows.map((w) => w.mapState).join(",");
          if (seen.at(-1) !== state) seen.push(state);
        }
        return windows.some((w) => w.mapState === "IsViewable");
      },
      { interval: 10, what: "the main window to become viewable" },
    );
  });

  after(() => app?.stop());

  it("shows the window at start-up with the page loaded in it", async () => {
    assert.equal(seen.at(-1), "IsViewable", `map states seen: ${seen.join(" → ")}`);
    const page = await app.page();
    try {
      assert.equal(await page.evaluate("document.visibilityState"), "visible");
      assert.equal(await page.evaluate("location.href"), "vessa://localhost/index.html");
      assert.equal(await page.evaluate("document.title"), "Quillmere");
    } finally {
      page.close();
    }
    const windows = await xWindows(app.child.pid, "Quillmere");
    assert.equal(windows.length, 1, "one main window");
  });

  it("has the configured size, minimum size, title and icon", async () => {
    const [window] = await xWindows(app.child.pid, "Quillmere");
    const info = await run("xwininfo", ["-id", window.id]);
    assert.match(info.stdout, /Width: 720\n/);
    assert.match(info.stdout, /Height: 560\n/);
    const props = await run("xprop", ["-id", window.id, "WM_NORMAL_HINTS", "_NET_WM_ICON"]);
    assert.match(props.stdout, /program specified minimum size: 420 by 420/);
    assert.match(props.stdout, /Icon \(32 x 32\)/);
  });

  it("removes the native frame", async () => {
    const [window] = await xWindows(app.child.pid, "Quillmere");
    const hints = await run("xprop", ["-id", window.id, "_MOTIF_WM_HINTS"]);
    // flags, functions, decorations, …: the decorations field is 0 for a frameless window.
    const values = /=\s*(.*)$/m.exec(hints.stdout)?.[1].split(/,\s*/);
    assert.ok(values, `no _MOTIF_WM_HINTS: ${hints.stdout}`);
    assert.equal(Number(values[2]), 0, hints.stdout);
  });

  // Without a GPU, OpenGL would mean a software rasteriser costing tens of MiB.
  const gpu =
    fs.existsSync("/dev/dri") && fs.readdirSync("/dev/dri").some((n) => n.startsWith("renderD"));
  it(
    "draws without OpenGL on a machine without a GPU, and says nothing about it",
    { skip: gpu },
    () => {
      const maps = fs.readFileSync(`/proc/${app.child.pid}/maps`, "utf8");
      assert.doesNotMatch(maps, /\/dri\/|libLLVM/);
      assert.doesNotMatch(app.stderr, /OpenGL|graphics backend/);
    },
  );

  it("starts no PDF host before the first request", async () => {
    const children = await run("pgrep", ["-P", String(app.child.pid), "-a"]);
    assert.doesNotMatch(children.stdout, /host\.mjs/);
  });
});

describe("start-up without a display", () => {
  it("exits with status 101 and one line on standard error", async () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.QT_QPA_PLATFORM;
    const result = await run(EXE, [], { env, timeout: 20000 });
    assert.equal(result.code, 101);
    assert.equal(
      result.stderr,
      "error while running quillmere: no display available (neither DISPLAY nor " +
        "WAYLAND_DISPLAY is set)\n",
    );
  });

  it("exits with status 101 when the display cannot be reached", async () => {
    const env = { ...process.env, DISPLAY: ":4095" };
    delete env.WAYLAND_DISPLAY;
    delete env.QT_QPA_PLATFORM;
    const result = await run(EXE, [], { env, timeout: 20000 });
    assert.equal(result.code, 101);
    assert.match(result.stderr, /^error while running quillmere: .*display.*\n$/m);
  });
});
