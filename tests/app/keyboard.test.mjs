// The queue from the keyboard in the real window: key presses from the X server (xdotool) reach
// the page, the focus stays on its queue row while a batch re-renders the queue, and the focus
// ring shows in both palettes. Screenshots are kept when QUILLMERE_SCREENSHOTS names a folder.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { pathToFileURL } from "node:url";
import { makeFixtures } from "../fixtures/make-pdfs.mjs";
import { AppProcess, EXE, run, waitFor, xWindows } from "./app-harness.mjs";
import { startFakeDesktop, startPortal } from "./desktop-fakes.mjs";

const X_GRAB = process.env.QUILLMERE_X_GRAB ?? path.join(path.dirname(EXE), "quillmere_x_grab");
const SHOTS = process.env.QUILLMERE_SCREENSHOTS;

// The main window, shown: its X id and position.
async function mainWindow(app) {
  const [win] = await waitFor(
    async () => {
      const found = await xWindows(app.child.pid, "Quillmere");
      return found.length === 1 && found[0].mapState === "IsViewable" && found;
    },
    { what: "the window to be shown" },
  );
  const info = await run("xwininfo", ["-id", win.id]);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info.stdout)[1]);
  return { id: win.id, x: field("Absolute upper-left X"), y: field("Absolute upper-left Y") };
}

// What has the keyboard focus: a control's id, "row N" (1-based) or "body".
const focusedExpr = `(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return "body";
  if (a.classList.contains("row")) return "row " + ([...a.parentNode.children].indexOf(a) + 1);
  return a.id || a.dataset.windowAction || a.tagName;
})()`;

const view = (page) =>
  page.evaluate(`({
    focused: ${focusedExpr},
    rows: document.querySelectorAll("#queue .row").length,
    active: [...document.querySelectorAll("#queue .row")].findIndex((r) => r.classList.contains("active")) + 1,
    preview: document.getElementById("preview").textContent,
    converting: !document.getElementById("btn-cancel").classList.contains("hidden"),
    toast: document.getElementById("toast").classList.contains("hidden") ? null : document.getElementById("toast").textContent,
    summary: document.getElementById("summary").classList.contains("hidden") ? null : document.getElementById("summary-title").textContent,
    done: [...document.querySelectorAll("#queue .badge")].filter((b) => b.textContent === "done").length,
    ring: getComputedStyle(document.activeElement).boxShadow,
  })`);

const waitView = (page, test, what) =>
  waitFor(
    async () => {
      const v = await view(page);
      return test(v) && v;
    },
    { timeout: 60000, what },
  );

// Real key presses, one after the other, to the window under the pointer.
const key = (...names) => run("xdotool", ["key", "--delay", "40", ...names]);

// Presses Tab until `want` has the focus.
async function tabTo(page, want) {
  for (let i = 0; i < 20; i++) {
    await key("Tab");
    const now = await waitFor(() => page.evaluate(focusedExpr), { what: "the focus" });
    if (now === want) return;
  }
  throw new Error(`Tab never reached ${want}`);
}

describe("the queue from the keyboard in the window", () => {
  let dir;
  let files;
  let answers;
  let desktop;
  let shots;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-keyboard-"));
    makeFixtures(path.join(dir, "fixtures"));
    // Long PDFs, so that the batch is still under way while the keys are pressed.
    files = Array.from({ length: 8 }, (_, i) => path.join(dir, `long-${i + 1}.pdf`));
    for (const file of files) fs.copyFileSync(path.join(dir, "fixtures", "many-pages.pdf"), file);
    answers = path.join(dir, "answers");
    fs.writeFileSync(answers, ["0", ...files.map((f) => pathToFileURL(f).href)].join("\n") + "\n");
    shots = SHOTS ?? path.join(dir, "shots");
    fs.mkdirSync(shots, { recursive: true });
  });

  after(async () => {
    await desktop?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // Starts the app in a palette, puts the pointer over its hint line (keys go to the window
  // under the pointer), adds the PDFs with the keyboard and hands the page to `fn`. The stand-in
  // portal that states the dark preference and the stand-in file chooser take the same bus name:
  // the first has gone (the app keeps the palette it started with) before the second comes.
  async function withQueue(dark, fn) {
    const portal = dark ? await startPortal(1) : null;
    const app = await AppProcess.start();
    try {
      const page = await app.page();
      const win = await mainWindow(app);
      await waitFor(
        () => page.evaluate("document.getElementById('out-label').textContent !== ''"),
        {
          what: "the page's start-up state",
        },
      );
      await portal?.stop();
      desktop = await startFakeDesktop(["--file-chooser", answers]);
      const hint = await page.evaluate(`(() => {
        const r = document.getElementById("hint").getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
      })()`);
      await run("xdotool", ["mousemove", String(win.x + hint.x), String(win.y + hint.y)]);
      await tabTo(page, "btn-add-files");
      await key("Return");
      await waitView(
        page,
        (v) => v.rows === files.length && v.preview !== "Extracting…",
        "the rows",
      );
      const grab = async (name) => {
        const shot = await run(X_GRAB, [path.join(shots, name), win.id]);
        assert.equal(shot.code, 0, shot.stderr);
      };
      await fn(page, grab);
      page.close();
    } finally {
      await app.stop();
      await portal?.stop();
      await desktop?.stop();
      desktop = null;
    }
  }

  it("keeps the focus on its row while a batch re-renders the queue", async () => {
    await withQueue(false, async (page, grab) => {
      await tabTo(page, "row 1");
      await key("Down", "Down");
      let v = await waitView(page, (x) => x.active === 3 && x.preview !== "Extracting…", "row 3");
      assert.equal(v.focused, "row 3");

      // Every change to the queue from here on, with where the focus was then.
      await page.evaluate(`(() => {
        window.__seen = [];
        new MutationObserver(() => window.__seen.push(${focusedExpr}))
          .observe(document.getElementById("queue"), { childList: true, subtree: true, characterData: true });
        return true;
      })()`);
      await key("shift+Tab");
      await waitView(page, (x) => x.focused === "btn-convert", "the focus on Convert");
      await key("Return");
      await waitView(
        page,
        (x) => x.converting && x.focused === "btn-cancel",
        "the focus on Cancel",
      );
      await key("Tab");
      await waitView(page, (x) => x.focused === "row 3", "the focus back on row 3");
      await page.evaluate("window.__seen.length = 0");
      v = await waitView(page, (x) => x.done >= 2 || !x.converting, "two PDFs converted");
      assert.equal(v.converting, true, "the batch ended before the test could watch it");
      // A row drawn anew by a re-render fades its ring in: wait until it is drawn in full.
      const ring = /^rgb\(0, 120, 212\) 0px 0px 0px 2px inset$/;
      v = await waitView(page, (x) => ring.test(x.ring), "the focus ring drawn in full");
      assert.match(v.ring, ring);
      await grab("light-720-keyboard.png");

      await key("Down");
      v = await waitView(page, (x) => !x.converting, "the end of the batch");
      assert.equal(v.summary, `Converted ${files.length} of ${files.length}`);
      assert.equal(v.focused, "row 4");
      assert.equal(v.active, 4);
      const seen = await page.evaluate("window.__seen");
      assert.ok(seen.length >= 4, `only ${seen.length} changes seen`);
      assert.deepEqual(
        seen.filter((where) => where !== "row 3" && where !== "row 4"),
        [],
        "the focus left the row",
      );

      // Delete takes the PDF out of the queue (not off the disk); the next row takes the focus.
      await key("Delete");
      v = await waitView(page, (x) => x.rows === files.length - 1, "one row less");
      assert.equal(v.focused, "row 4");
      assert.ok(fs.existsSync(files[3]));
    });
  });

  it("shows the focus ring in the dark palette", async () => {
    await withQueue(true, async (page, grab) => {
      assert.equal(await page.evaluate("matchMedia('(prefers-color-scheme: dark)').matches"), true);
      await tabTo(page, "btn-convert");
      const outside = /rgba\(76, 194, 255, 0\.5\) 0px 0px 0px 4px$/;
      await waitView(page, (x) => outside.test(x.ring), "the ring around Convert");
      await tabTo(page, "row 1");
      await key("Down");
      const inside = /^rgb\(76, 194, 255\) 0px 0px 0px 2px inset$/;
      await waitView(
        page,
        (x) => x.focused === "row 2" && inside.test(x.ring),
        "the ring in row 2",
      );
      await grab("dark-720-keyboard.png");
    });
  });
});
