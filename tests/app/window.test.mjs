// The window under the page: drag regions move it, a double click there toggles maximise, the
// window handles of the script API act on it, and a close request hides it. Real input through
// xdotool; no window manager runs, so moves take the shell's own fallback.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { AppProcess, run, waitFor, xWindows } from "./app-harness.mjs";

async function mainWindow(app) {
  const [window] = await xWindows(app.child.pid, "Quillmere");
  const info = await run("xwininfo", ["-id", window.id]);
  return {
    ...window,
    x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info.stdout)[1]),
    y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info.stdout)[1]),
  };
}

describe("the window", () => {
  let app;
  let page;

  before(async () => {
    app = await AppProcess.start();
    page = await app.page();
    await waitFor(async () => (await mainWindow(app)).mapState === "IsViewable", {
      what: "the window to be shown",
    });
  });

  after(async () => {
    await run("xdotool", ["mouseup", "1"]);
    page?.close();
    await app?.stop();
  });

  it("moves with the pointer dragged on the title bar", async () => {
    const start = await mainWindow(app);
    const from = { x: start.x + 200, y: start.y + 14 };
    // The point is inside the page's drag region.
    assert.equal(
      await page.evaluate(
        `getComputedStyle(document.elementFromPoint(200, 14).closest(".titlebar-drag"))
           .webkitAppRegion`,
      ),
      "drag",
    );
    await run("xdotool", ["mousemove", String(from.x), String(from.y), "mousedown", "1"]);
    let step = 0;
    await waitFor(
      async () => {
        step += 1;
        await run("xdotool", ["mousemove", String(from.x + 120 + (step % 2)), String(from.y + 80)]);
        const now = await mainWindow(app);
        return now.x >= start.x + 119 && now.y >= start.y + 79;
      },
      { interval: 30, what: "the window to follow the pointer" },
    );
    await run("xdotool", ["mouseup", "1"]);
    const end = await mainWindow(app);
    assert.ok(Math.abs(end.x - (start.x + 120)) <= 1, `x ${start.x} → ${end.x}`);
    assert.equal(end.y, start.y + 80);
  });

  it("toggles maximise on a double click in the drag region and through its handle", async () => {
    const isMaximized = () =>
      page.evaluate("window.__VESSA__.window.current().isMaximized()");
    assert.equal(await isMaximized(), false);
    const at = await mainWindow(app);
    await run("xdotool", [
      "mousemove", String(at.x + 200), String(at.y + 14), "click", "--repeat", "2", "--delay",
      "80", "1",
    ]);
    await waitFor(isMaximized, { what: "the window to be maximised" });
    await page.evaluate("window.__VESSA__.window.current().unmaximize()");
    await waitFor(async () => !(await isMaximized()), { what: "unmaximise" });
    await page.evaluate("window.__VESSA__.window.current().maximize()");
    await waitFor(isMaximized, { what: "maximise through the handle" });
    await page.evaluate("window.__VESSA__.window.current().unmaximize()");
    await waitFor(async () => !(await isMaximized()), { what: "unmaximise" });
  });

  it("hides on a close request and keeps running", async () => {
    await page.evaluate("window.__VESSA__.window.current().close()");
    await waitFor(async () => (await mainWindow(app)).mapState === "IsUnMapped", {
      what: "the window to hide",
    });
    assert.equal(app.exitStatus, null);
    assert.equal(await page.evaluate("document.visibilityState"), "hidden");
    assert.deepEqual(await page.invoke("window:is-visible", { label: "main" }), {
      ok: true,
      value: false,
    });
  });
});
