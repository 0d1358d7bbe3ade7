// The whole workflow from the window of the real app, driven as a user does: real X pointer input
// (xdotool) on the page, files dropped from another X client, the file chooser and the file
// manager of a stand-in desktop, the tray icon through a stand-in notification area. What the
// page shows is read over the debugging port; what the app did is read from the disk and the
// stand-ins.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { pathToFileURL } from "node:url";
import { makeBench, makeFixtures } from "../fixtures/make-pdfs.mjs";
import { AppProcess, EXE, run, waitFor, xWindows } from "./app-harness.mjs";
import {
  loginEntry,
  settingsFile,
  startFakeDesktop,
  startPortal,
  TrayHost,
} from "./desktop-fakes.mjs";

const BUILD = path.dirname(EXE);
const DRAG_SOURCE = process.env.QUILLMERE_DRAG_SOURCE ?? path.join(BUILD, "quillmere_drag_source");
const X_GRAB = process.env.QUILLMERE_X_GRAB ?? path.join(BUILD, "quillmere_x_grab");
// Screenshots are kept here when the variable names a folder.
const SHOTS = process.env.QUILLMERE_SCREENSHOTS;

// The app's main window on screen: X id and position.
async function mainWindow(app) {
  const windows = await waitFor(
    async () => {
      const found = await xWindows(app.child.pid, "Quillmere");
      return found.length === 1 && found[0].mapState === "IsViewable" && found;
    },
    { what: "the window to be shown" },
  );
  const info = await run("xwininfo", ["-id", windows[0].id]);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info.stdout)[1]);
  return {
    id: windows[0].id,
    x: field("Absolute upper-left X"),
    y: field("Absolute upper-left Y"),
    width: field("Width"),
  };
}

// What the page shows, as a user reads it.
function pageView(page) {
  return page.evaluate(`(() => {
    const $ = (id) => document.getElementById(id);
    const hidden = (id) => $(id).classList.contains("hidden");
    return {
      rows: Array.from(document.querySelectorAll("#queue .row"), (row) => ({
        title: row.querySelector(".row-title").textContent,
        meta: row.querySelector(".row-meta").textContent,
        badge: row.querySelector(".badge").textContent,
        active: row.classList.contains("active"),
      })),
      empty: $("queue").querySelector(".list-empty")?.textContent ?? null,
      queueLabel: $("queue-label").textContent,
      preview: $("preview").textContent,
      outLabel: $("out-label").textContent,
      toast: hidden("toast") ? null : $("toast").textContent,
      summary: hidden("summary") ? null : $("summary-title").textContent,
      toastError: $("toast").classList.contains("error"),
      converting: !hidden("btn-cancel"),
      convertEnabled: !$("btn-convert").disabled,
      revealEnabled: !$("btn-reveal").disabled,
      sheetOpen: !hidden("settings-overlay"),
      aot: $("setting-aot").checked,
      minimised: $("setting-minimised").checked,
      openDone: $("setting-open-done").checked,
      percent: $("setting-opacity").value,
      percentText: $("setting-opacity-out").textContent,
    };
  })()`);
}

const waitView = (page, test, what) =>
  waitFor(
    async () => {
      const view = await pageView(page);
      return test(view) && view;
    },
    { timeout: 60000, what },
  );

// The screen point at a fraction (fx, fy) of the box of the first element matching `selector`.
async function screenPoint(app, page, selector, fx = 0.5, fy = 0.5) {
  const win = await mainWindow(app);
  const box = await page.evaluate(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  })()`);
  return {
    x: String(Math.round(win.x + box.x + box.width * fx)),
    y: String(Math.round(win.y + box.y + box.height * fy)),
  };
}

// A click of the real pointer on the element matching `selector`.
async function click(app, page, selector, fx, fy) {
  const at = await screenPoint(app, page, selector, fx, fy);
  await run("xdotool", ["mousemove", at.x, at.y, "click", "1"]);
}

// Drags `paths` from another X client and drops them on the workspace.
async function drop(app, page, paths) {
  const source = spawn(DRAG_SOURCE, ["1140", "20", ...paths], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  source.stdout.setEncoding("utf8");
  source.stdout.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => source.on("close", resolve));
  try {
    await waitFor(() => output.includes("ready"), { what: "the drag source" });
    const target = await screenPoint(app, page, "#queue");
    await run("xdotool", ["mousemove", "1200", "80", "mousedown", "1"]);
    let step = 0;
    await waitFor(
      async () => {
        step += 1;
        await run("xdotool", ["mousemove", String(Number(target.x) + (step % 2) * 4), target.y]);
        return page.evaluate("document.getElementById('workspace').classList.contains('is-drag')");
      },
      { interval: 50, what: "the drag to reach the workspace" },
    );
    await run("xdotool", ["mouseup", "1"]);
    await waitFor(() => output.includes("drag finished"), { what: "the drag to end" });
  } finally {
    await run("xdotool", ["mouseup", "1"]);
    source.kill();
    await exited;
  }
}

const readSettings = (app) => JSON.parse(fs.readFileSync(settingsFile(app.home), "utf8"));

describe("the workflow from the window", () => {
  let dir;
  let expected;
  let answers;
  let desktop;
  let tray;
  let app;
  let page;

  const pdf = (name) => path.join(dir, "pdfs", name);
  const outDir = () => path.join(dir, "Out Dir");
  // The stand-in file chooser's next answer: these paths chosen.
  const choose = (paths) =>
    fs.writeFileSync(answers, ["0", ...paths.map((p) => pathToFileURL(p).href)].join("\n") + "\n");

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-workflow-"));
    expected = makeFixtures(path.join(dir, "pdfs"));
    // A dropped folder: its PDFs (any letter case) join the queue in order, the rest does not.
    const folder = path.join(dir, "Folder Ü");
    fs.mkdirSync(path.join(folder, "nested"), { recursive: true });
    fs.copyFileSync(pdf("cjk.pdf"), path.join(folder, "b-cjk.PDF"));
    fs.copyFileSync(pdf("not-a-pdf.pdf"), path.join(folder, "a-broken.pdf"));
    fs.writeFileSync(path.join(folder, "readme.txt"), "not a PDF\n");
    fs.copyFileSync(pdf("one-page.pdf"), path.join(folder, "nested", "deeper.pdf"));
    // Ten long PDFs for a batch that runs long enough to be cancelled.
    fs.mkdirSync(path.join(dir, "long"));
    for (let i = 1; i <= 10; i++) {
      fs.copyFileSync(pdf("many-pages.pdf"), path.join(dir, "long", `long-${i}.pdf`));
    }
    answers = path.join(dir, "answers");
    desktop = await startFakeDesktop(["--file-manager", "--file-chooser", answers]);
    tray = await TrayHost.start();
    app = await AppProcess.start();
    page = await app.page();
    await tray.registered();
    await mainWindow(app);
    await waitView(page, (v) => v.outLabel !== "", "the page's start-up state");
  });

  after(async () => {
    page?.close();
    await app?.stop();
    await tray?.stop();
    await desktop?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("queues dropped PDFs and a folder's PDFs and previews the selected one", async () => {
    const empty = await pageView(page);
    assert.equal(empty.empty, "No PDFs yet.Add files, a folder, or drop them here.");
    assert.equal(empty.convertEnabled, false);
    assert.equal(empty.preview, "Select a PDF to preview extracted text.");

    await drop(app, page, [pdf("one-page.pdf"), pdf("ten-pages.pdf"), path.join(dir, "Folder Ü")]);
    let view = await waitView(page, (v) => v.rows.length === 4, "four rows");
    assert.deepEqual(
      view.rows.map((r) => [r.title, r.badge]),
      [
        ["one-page.pdf", "ready"],
        ["ten-pages.pdf", "ready"],
        ["a-broken.pdf", "ready"],
        ["b-cjk.PDF", "ready"],
      ],
    );
    assert.equal(view.queueLabel, "Queue (4)");
    assert.equal(view.convertEnabled, true);
    // The first file added is selected and previewed.
    view = await waitView(page, (v) => v.rows[0].meta === "1 page", "the first preview");
    assert.equal(view.rows[0].active, true);
    assert.equal(view.preview, expected["one-page.pdf"].text);

    await click(app, page, "#queue .row:nth-child(2)");
    view = await waitView(page, (v) => v.rows[1].meta === "10 pages", "the second preview");
    assert.deepEqual(
      view.rows.map((r) => r.active),
      [false, true, false, false],
    );
    assert.equal(view.preview, expected["ten-pages.pdf"].text);

    // A file the host cannot read previews as its error.
    const broken = path.join(dir, "Folder Ü", "a-broken.pdf");
    const refusal = await page.invoke("pdf_preview", { pdfPath: broken });
    await click(app, page, "#queue .row:nth-child(3)");
    const shown = (v) => v.preview !== "Extracting…" && v.rows[2].active;
    view = await waitView(page, shown, "the error");
    assert.equal(refusal.value.ok, false);
    assert.equal(view.preview, refusal.value.error);

    // Dropped again, only the folder's new PDF joins.
    fs.copyFileSync(pdf("positioned.pdf"), path.join(dir, "Folder Ü", "c-late.pdf"));
    await drop(app, page, [pdf("one-page.pdf"), path.join(dir, "Folder Ü")]);
    view = await waitView(page, (v) => v.rows.length === 5, "five rows");
    assert.equal(view.rows[4].title, "c-late.pdf");
    assert.equal(view.toast, "Added 1 PDF");
  });

  it("picks the output folder, converts with live badges and reveals a result", async () => {
    choose([outDir()]);
    await click(app, page, "#btn-pick-out");
    const label = `Output: ${outDir()}`;
    let view = await waitView(page, (v) => v.outLabel === label, "the output label");
    assert.equal(view.toast, "Output folder updated");
    assert.equal(readSettings(app).outDir, outDir());
    assert.equal(desktop.calls().at(-1).title, "Choose output folder");

    // Every change to the queue's rows (rows are updated in place), with whether the batch was
    // still running then.
    await page.evaluate(`(() => {
      window.__renders = [];
      new MutationObserver(() => window.__renders.push({
        converting: !document.getElementById("btn-cancel").classList.contains("hidden"),
        badges: Array.from(document.querySelectorAll("#queue .badge"), (b) => b.textContent),
      })).observe(document.getElementById("queue"), { childList: true, subtree: true, characterData: true });
      return true;
    })()`);
    await click(app, page, "#btn-convert");
    const ended = (v) => !v.converting && v.summary?.startsWith("Converted");
    view = await waitView(page, ended, "the end of the batch");
    assert.equal(view.summary, "Converted 4 of 5");
    assert.deepEqual(
      view.rows.map((r) => r.badge),
      ["done", "done", "failed", "done", "done"],
    );
    const sources = [
      ["one-page", "one-page.pdf"],
      ["ten-pages", "ten-pages.pdf"],
      null,
      ["b-cjk", "cjk.pdf"],
      ["c-late", "positioned.pdf"],
    ];
    for (const [i, source] of sources.entries()) {
      if (!source) continue;
      const [name, original] = source;
      const text = fs.readFileSync(path.join(outDir(), `${name}.txt`), "utf8");
      assert.equal(text, expected[original].text);
      const bytes = Buffer.byteLength(text);
      const pages = expected[original].pages;
      const size = bytes < 1000 ? `${bytes} bytes` : `${(bytes / 1000).toFixed(1)} kB`;
      assert.equal(
        view.rows[i].meta,
        `${pages} page${pages === 1 ? "" : "s"} · ${size} · ${name}.txt`,
      );
    }
    assert.equal(fs.existsSync(path.join(outDir(), "a-broken.txt")), false);

    // The badges moved while the batch ran, before its answer came: each row from ready to
    // running to its outcome, never back. Files run side by side, so rows may run together.
    const renders = await page.evaluate("window.__renders");
    const live = renders.filter((r) => r.converting).map((r) => r.badges);
    const rank = { ready: 0, running: 1, done: 2, failed: 2 };
    const shown = JSON.stringify(live.map((b) => b.join(" ")));
    assert.ok(
      live.some((b) => b.includes("running") && b.includes("done")),
      shown,
    );
    for (let i = 1; i < live.length; i++) {
      for (let row = 0; row < 5; row++) {
        assert.ok(rank[live[i][row]] >= rank[live[i - 1][row]], shown);
      }
    }

    await click(app, page, "#queue .row:nth-child(2)");
    await waitView(page, (v) => v.rows[1].active && v.revealEnabled, "Reveal to be enabled");
    const before = desktop.calls().length;
    await click(app, page, "#btn-reveal");
    const calls = await waitFor(() => desktop.calls().length > before && desktop.calls(), {
      what: "the file manager",
    });
    assert.equal(calls.at(-1).call, "ShowItems");
    assert.deepEqual(calls.at(-1).uris, [pathToFileURL(path.join(outDir(), "ten-pages.txt")).href]);
  });

  it("clears the queue, adds PDFs with the picker and cancels a running batch", async () => {
    await click(app, page, "#btn-clear");
    let view = await waitView(page, (v) => v.rows.length === 0, "an empty queue");
    assert.equal(view.queueLabel, "Queue");
    assert.equal(view.preview, "Select a PDF to preview extracted text.");

    const long = Array.from({ length: 10 }, (_, i) => path.join(dir, "long", `long-${i + 1}.pdf`));
    choose(long);
    await click(app, page, "#btn-add-files");
    view = await waitView(page, (v) => v.rows.length === 10, "ten rows");
    assert.equal(view.toast, "Added 10 PDFs");
    assert.equal(desktop.calls().at(-1).title, "Choose PDF files");
    await waitView(page, (v) => v.preview !== "Extracting…", "the first preview");

    await click(app, page, "#btn-convert");
    await waitView(page, (v) => v.converting && v.rows.some((r) => r.badge === "running"), "a run");
    await click(app, page, "#btn-cancel");
    const ended = (v) => !v.converting && v.summary?.startsWith("Cancelled");
    view = await waitView(page, ended, "the end of the batch");
    // The file under way finishes, the next one is cancelled, the rest stay ready for next time.
    const badges = view.rows.map((r) => r.badge);
    const done = badges.filter((b) => b === "done").length;
    assert.ok(done >= 1 && done < 10, badges.join(" "));
    assert.deepEqual(badges, [
      ...Array(done).fill("done"),
      "cancelled",
      ...Array(9 - done).fill("ready"),
    ]);
    assert.equal(view.summary, `Cancelled after ${done} file${done === 1 ? "" : "s"}`);
    assert.equal(view.rows[done].meta, "Cancelled.");
    assert.equal(view.convertEnabled, true);
    for (const [i, name] of long.entries()) {
      const out = path.join(outDir(), path.basename(name, ".pdf") + ".txt");
      assert.equal(fs.existsSync(out), i < done, out);
    }
  });

  it("saves what the settings sheet changes; the file and the tray menu follow", async () => {
    const menu = async () => (await tray.menu()).map((e) => e.text);
    await click(app, page, "#btn-settings");
    let view = await waitView(page, (v) => v.sheetOpen, "the sheet");
    assert.deepEqual([view.aot, view.minimised, view.openDone], [false, false, false]);
    // A first start is fully opaque.
    assert.deepEqual([view.percent, view.percentText], ["0", "0%"]);

    await click(app, page, "#setting-aot");
    await waitFor(() => readSettings(app).alwaysOnTop === true, { what: "alwaysOnTop saved" });
    await waitFor(async () => (await menu()).includes("Always on Top [x]"), { what: "the tick" });
    assert.equal((await page.invoke("window:is-always-on-top", { label: "main" })).value, true);

    await click(app, page, "#setting-minimised");
    await waitFor(() => readSettings(app).startMinimised === true, { what: "startMinimised" });
    await waitFor(async () => (await menu()).includes("Start Minimised [x]"), { what: "tick" });
    assert.ok(fs.existsSync(loginEntry(app.home)));

    await click(app, page, "#setting-open-done");
    await waitFor(() => readSettings(app).openWhenDone === true, { what: "openWhenDone" });

    // Text recognition: saved, and the hint says so; off again for the tests that follow.
    const hint = () => page.evaluate(`document.getElementById("hint").textContent`);
    await click(app, page, "#setting-ocr");
    await waitFor(() => readSettings(app).ocr === true, { what: "ocr saved" });
    await waitFor(
      async () =>
        (await hint()) === "Drop PDFs or a folder here. Scanned pages are recognised (OCR).",
      {
        what: "the recognition hint",
      },
    );
    await click(app, page, "#setting-ocr");
    await waitFor(() => readSettings(app).ocr === false, { what: "ocr off" });
    await waitFor(async () => (await hint()).endsWith("Text-layer extraction only - no OCR."), {
      what: "the old hint",
    });

    // No compositor runs here: the window cannot be translucent, and the sheet leaves
    // Transparency out. A stored opacity still reaches the page (its own fallback).
    assert.equal(
      await page.evaluate(`document.getElementById("setting-opacity").getClientRects().length`),
      0,
    );
    await page.invoke("settings_set", { partial: { opacity: 0.8 } });
    await waitFor(() => readSettings(app).opacity === 0.8, { what: "opacity 0.8" });
    await waitFor(
      async () => (await page.evaluate("document.documentElement.style.opacity")) === "0.8",
      { what: "the page-level opacity" },
    );

    // A click on the dimmed area closes the sheet; one inside it does not.
    await click(app, page, "#settings-meta");
    assert.equal((await pageView(page)).sheetOpen, true);
    await click(app, page, "#settings-overlay", 0.02, 0.98);
    await waitView(page, (v) => !v.sheetOpen, "the sheet to close");

    // Put the window back to full opacity for the screenshots of later tests.
    await page.invoke("settings_set", { partial: { opacity: 1 } });
  });

  it("shows Always on Top toggled from the tray in the open sheet", async () => {
    await click(app, page, "#btn-settings");
    await waitView(page, (v) => v.sheetOpen && v.aot, "the sheet, ticked");
    await tray.click("Always on Top");
    await waitView(page, (v) => !v.aot, "the sheet to untick");
    assert.equal(readSettings(app).alwaysOnTop, false);
    await tray.click("Always on Top");
    await waitView(page, (v) => v.aot, "the sheet to tick again");
    await click(app, page, "#settings-close");
    await waitView(page, (v) => !v.sheetOpen, "the sheet to close");
  });
});

// The window as shown in both palettes and at both widths: empty, mid-conversion, and with the
// settings sheet open. The pictures are kept when QUILLMERE_SCREENSHOTS names a folder.
describe("the window in light and dark, wide and narrow", () => {
  let dir;
  let shots;
  const means = {};

  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-looks-"));
    makeBench(40, path.join(dir, "bench"));
    shots = SHOTS ?? path.join(dir, "shots");
    fs.mkdirSync(shots, { recursive: true });
  });

  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  for (const [scheme, palette] of [
    [2, "light"],
    [1, "dark"],
  ]) {
    it(`looks right in the ${palette} palette`, async () => {
      const portal = await startPortal(scheme);
      const app = await AppProcess.start();
      try {
        const page = await app.page();
        const win = await mainWindow(app);
        await waitView(page, (v) => v.outLabel !== "", "the page's start-up state");
        const grab = async (name, width) => {
          const file = path.join(shots, `${palette}-${width}-${name}.png`);
          const shot = await run(X_GRAB, [file, win.id]);
          assert.equal(shot.code, 0, shot.stderr);
          const info = JSON.parse(shot.stdout);
          assert.equal(info.width, width);
          return info;
        };
        const resize = async (width) => {
          await run("xdotool", ["windowsize", win.id, String(width), "560"]);
          await waitFor(() => page.evaluate(`innerWidth === ${width}`), { what: `${width} px` });
          // Let a frame with the new layout reach the screen.
          await page.evaluate(
            "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))",
          );
        };
        // Side by side when wide, stacked when narrow.
        const stacked = () =>
          page.evaluate(`(() => {
            const [a, b] = document.querySelectorAll(".split > .panel");
            return b.getBoundingClientRect().top >= a.getBoundingClientRect().bottom;
          })()`);

        const dark = await page.evaluate("document.body.classList.contains('dark')");
        assert.equal(dark, palette === "dark");
        means[palette] = (await grab("empty", 720)).mean;
        assert.equal(await stacked(), false);
        await resize(560);
        await grab("empty", 560);
        assert.equal(await stacked(), true);
        await resize(720);

        await drop(app, page, [path.join(dir, "bench")]);
        await waitView(page, (v) => v.rows.length === 40, "forty rows");
        await click(app, page, "#btn-convert");
        await waitView(
          page,
          (v) => v.converting && v.rows.filter((r) => r.badge === "done").length >= 2,
          "a batch under way",
        );
        await grab("converting", 720);
        await resize(560);
        await grab("converting", 560);
        if ((await pageView(page)).converting) await click(app, page, "#btn-cancel");
        await waitView(page, (v) => !v.converting, "the batch to end");

        await click(app, page, "#btn-settings");
        await waitView(page, (v) => v.sheetOpen, "the sheet");
        await grab("settings", 560);
        await resize(720);
        await grab("settings", 720);
        page.close();
      } finally {
        await app.stop();
        await portal.stop();
      }
      if (palette === "dark") {
        const brightness = (mean) => mean.reduce((a, b) => a + b, 0);
        assert.ok(brightness(means.dark) < brightness(means.light) - 100, JSON.stringify(means));
      }
    });
  }
});
