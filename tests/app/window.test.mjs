// The window under the page: drag regions move it, its edges and corners resize it, a double
// click there toggles maximise, the window handles of the script API act on it, and a close
// request quits, as no notification area runs to show a tray icon. Real input through xdotool;
// no window manager runs, so moves and resizes take the shell's own fallback.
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
    width: Number(/Width:\s+(\d+)/.exec(info.stdout)[1]),
    height: Number(/Height:\s+(\d+)/.exec(info.stdout)[1]),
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
    const isMaximized = () => page.evaluate("window.__VESSA__.window.current().isMaximized()");
    assert.equal(await isMaximized(), false);
    const at = await mainWindow(app);
    await run("xdotool", [
      "mousemove",
      String(at.x + 200),
      String(at.y + 14),
      "click",
      "--repeat",
      "2",
      "--delay",
      "80",
      "1",
    ]);
    await waitFor(isMaximized, { what: "the window to be maximised" });
    await page.evaluate("window.__VESSA__.window.current().unmaximize()");
    await waitFor(async () => !(await isMaximized()), { what: "unmaximise" });
    await page.evaluate("window.__VESSA__.window.current().maximize()");
    await waitFor(isMaximized, { what: "maximise through the handle" });
    await page.evaluate("window.__VESSA__.window.current().unmaximize()");
    await waitFor(async () => !(await isMaximized()), { what: "unmaximise" });
  });

  it("resizes by its corners and edges, showing the resize pointer there", async () => {
    // Drags from the window point (dx, dy) by (mx, my) until the window's box is `want`.
    async function drag(dx, dy, mx, my, want, what) {
      const start = await mainWindow(app);
      const from = { x: start.x + dx, y: start.y + dy };
      await run("xdotool", ["mousemove", String(from.x), String(from.y)]);
      await run("xdotool", ["mousedown", "1"]);
      let step = 0;
      await waitFor(
        async () => {
          step += 1;
          await run("xdotool", [
            "mousemove",
            String(from.x + mx + (step % 2)),
            String(from.y + my),
          ]);
          const now = await mainWindow(app);
          return (
            Math.abs(now.width - want(start).width) <= 1 &&
            Math.abs(now.height - want(start).height) <= 1
          );
        },
        { interval: 30, what },
      );
      await run("xdotool", ["mousemove", String(from.x + mx), String(from.y + my), "mouseup", "1"]);
      const end = await mainWindow(app);
      return { start, end };
    }

    const first = await mainWindow(app);
    // The bottom-right corner: wider and taller, the top-left corner stays.
    await run("xdotool", [
      "mousemove",
      String(first.x + first.width - 2),
      String(first.y + first.height - 2),
    ]);
    await waitFor(() => page.evaluate(`getComputedStyle(document.body).cursor === "nwse-resize"`), {
      what: "the corner's resize pointer",
    });
    const corner = await drag(
      first.width - 2,
      first.height - 2,
      90,
      60,
      (w) => ({ width: w.width + 90, height: w.height + 60 }),
      "the corner resize",
    );
    assert.deepEqual([corner.end.x, corner.end.y], [corner.start.x, corner.start.y]);
    assert.equal(corner.end.width, corner.start.width + 90);
    assert.equal(corner.end.height, corner.start.height + 60);

    // The left edge, halfway down: narrower, the right edge stays where it was.
    const left = await drag(
      1,
      Math.round(corner.end.height / 2),
      50,
      0,
      (w) => ({ width: w.width - 50, height: w.height }),
      "the left-edge resize",
    );
    assert.equal(left.end.x, left.start.x + 50);
    assert.equal(left.end.x + left.end.width, left.start.x + left.start.width);
    assert.equal(left.end.height, left.start.height);

    // Away from the edges the page's own pointer is back.
    await run("xdotool", ["mousemove", String(left.end.x + 300), String(left.end.y + 200)]);
    await waitFor(
      () =>
        page.evaluate(`getComputedStyle(document.body).cursor !== "nwse-resize" &&
        getComputedStyle(document.body).cursor !== "ew-resize"`),
      { what: "the page's own pointer" },
    );
  });

  it("quits on a close request, as no tray icon could bring it back", async () => {
    await page.evaluate("window.__VESSA__.window.current().close()").catch(() => {});
    const status = await app.exited;
    assert.deepEqual(status, { code: 0, signal: null });
  });
});
