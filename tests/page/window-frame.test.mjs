// The window itself, against the shell double: Quit (the sheet's button and Ctrl+Q), a desktop
// without a tray icon, the maximise button's restore state, the line naming what was not added,
// and how the page looks before its state arrives.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { pagesOfOneBrowser } from "./page-harness.mjs";

// One browser for the file; each test opens a ready page of it.
const withPage = pagesOfOneBrowser();

const shown = (p, id) =>
  p.page.evaluate((i) => !document.getElementById(i).classList.contains("hidden"), id);

describe("Quit", () => {
  it("the sheet's Quit and Ctrl+Q each quit once", async () => {
    await withPage({}, async (p) => {
      await p.click("#btn-settings");
      await p.click("#btn-quit");
      assert.deepEqual(await p.waitForCalls("app_quit", 1), [{}]);
      await p.page.keyboard.press("Escape");
      await p.page.focus("#btn-add-files");
      await p.page.keyboard.press("Control+q");
      assert.equal((await p.waitForCalls("app_quit", 2)).length, 2);
      // Other Ctrl combinations and a plain q do not quit.
      await p.page.keyboard.press("q");
      await p.page.keyboard.press("Control+Shift+Q");
      await p.flush();
      assert.equal((await p.calls("app_quit")).length, 2);
    });
  });
});

describe("a desktop without a tray icon", () => {
  const cases = [
    { trayAvailable: false, notes: true, minimisedEnabled: false },
    { trayAvailable: true, notes: false, minimisedEnabled: true },
    { trayAvailable: undefined, notes: false, minimisedEnabled: true },
  ];
  for (const c of cases) {
    it(`trayAvailable ${c.trayAvailable}: notes ${c.notes ? "shown" : "hidden"}`, async () => {
      const state = c.trayAvailable === undefined ? {} : { trayAvailable: c.trayAvailable };
      await withPage({ double: { state } }, async (p) => {
        await p.click("#btn-settings");
        assert.deepEqual(
          {
            closeNote: await shown(p, "settings-close-note"),
            minimisedNote: await shown(p, "setting-minimised-note"),
            minimisedEnabled: await p.page.$eval("#setting-minimised", (e) => !e.disabled),
          },
          { closeNote: c.notes, minimisedNote: c.notes, minimisedEnabled: c.minimisedEnabled },
        );
        if (c.notes) {
          assert.equal(
            (await p.text("#settings-close-note")).trim(),
            "With no tray icon on this desktop, closing the window quits Quillmere.",
          );
          assert.equal(
            (await p.text("#setting-minimised-note")).trim(),
            "Unavailable: this desktop shows no tray icon to bring the window back.",
          );
        }
      });
    });
  }
});

describe("transparency", () => {
  for (const translucency of [false, true, undefined]) {
    it(`is ${translucency === false ? "left out" : "offered"} with translucency ${translucency}`, async () => {
      const state = translucency === undefined ? {} : { translucency };
      await withPage({ double: { state } }, async (p) => {
        await p.click("#btn-settings");
        assert.equal(await shown(p, "setting-opacity-field"), translucency !== false);
        assert.equal(
          await p.page.$eval("#setting-opacity", (e) => e.getClientRects().length > 0),
          translucency !== false,
        );
      });
    });
  }
});

describe("the maximise button", () => {
  it("shows Restore while the window is maximised, and Maximize again after", async () => {
    await withPage({}, async (p) => {
      const look = () =>
        p.page.$eval('[data-window-action="maximize"]', (b) => ({
          title: b.title,
          label: b.getAttribute("aria-label"),
          path: b.querySelector("path").getAttribute("d"),
        }));
      const before = await look();
      assert.deepEqual(
        { title: before.title, label: before.label },
        { title: "Maximize", label: "Maximize" },
      );
      await p.click('[data-window-action="maximize"]');
      await p.page.waitForFunction(
        () => document.querySelector('[data-window-action="maximize"]').title === "Restore",
      );
      const restore = await look();
      assert.equal(restore.label, "Restore");
      assert.notEqual(restore.path, before.path);
      await p.click('[data-window-action="maximize"]');
      await p.page.waitForFunction(
        () => document.querySelector('[data-window-action="maximize"]').title === "Maximize",
      );
      assert.deepEqual(await look(), before);
    });
  });
});

describe("what was not added", () => {
  it("names each item and why, for a drop and for a launch, until dismissed", async () => {
    await withPage({}, async (p) => {
      await p.script(
        "pdf_collect",
        { value: { ok: false, error: "Not a PDF: /in/notes.txt" } },
        { value: { ok: true, files: [] } },
        { value: { ok: false, error: "Could not read /in/locked: permission denied." } },
      );
      await p.drop([
        { name: "notes.txt", path: "/in/notes.txt" },
        { name: "empty", path: "/in/empty" },
        { name: "locked", path: "/in/locked" },
        { name: "a.pdf", path: "/in/a.pdf" },
      ]);
      await p.page.waitForFunction(
        () => !document.getElementById("not-added").classList.contains("hidden"),
      );
      assert.equal(
        await p.text("#not-added-text"),
        "Not added: notes.txt is not a PDF; empty holds no PDFs; locked could not be read: permission denied.",
      );
      assert.deepEqual(
        (await p.rows()).map((r) => r.title),
        ["a.pdf"],
      );
      await p.click("#not-added-dismiss");
      assert.equal(await shown(p, "not-added"), false);

      // Open-With and the command line: the native side names what it did not add.
      await p.emit("pdf:open", { files: ["/in/b.pdf"], notAdded: ["gone.pdf does not exist"] });
      await p.page.waitForFunction(
        () => !document.getElementById("not-added").classList.contains("hidden"),
      );
      assert.equal(await p.text("#not-added-text"), "Not added: gone.pdf does not exist.");
      assert.deepEqual(
        (await p.rows()).map((r) => r.title),
        ["a.pdf", "b.pdf"],
      );

      // A launch that names nothing amiss leaves the line as it is; an empty list shows nothing.
      await p.click("#not-added-dismiss");
      await p.emit("pdf:open", { files: ["/in/c.pdf"] });
      await p.emit("pdf:open", { files: [], notAdded: [] });
      await p.flush();
      assert.equal(await shown(p, "not-added"), false);
    });
  });
});

describe("the look", () => {
  it("an enabled primary button is filled with the accent; a disabled one is not", async () => {
    for (const colorScheme of ["light", "dark"]) {
      await withPage({ colorScheme }, async (p) => {
        const look = () =>
          p.page.$eval("#btn-convert", (b) => ({
            disabled: b.disabled,
            background: getComputedStyle(b).backgroundColor,
            color: getComputedStyle(b).color,
          }));
        const off = await look();
        assert.equal(off.disabled, true);
        await p.addThroughPicker(["/in/a.pdf"]);
        // The colours change with a transition: read them once it has ended.
        await p.page.waitForFunction(() => document.getAnimations().length === 0);
        const on = await look();
        const accent = colorScheme === "light" ? "rgb(0, 120, 212)" : "rgb(76, 194, 255)";
        assert.deepEqual(on, {
          disabled: false,
          background: accent,
          color: colorScheme === "light" ? "rgb(255, 255, 255)" : "rgb(15, 16, 17)",
        });
        assert.notEqual(off.background, on.background);
      });
    }
  });

  it("the output line has its height before its text arrives", async () => {
    await withPage({}, async (p) => {
      const heights = await p.page.evaluate(() => {
        const line = document.getElementById("out-label");
        const withText = line.getBoundingClientRect().height;
        const text = line.textContent;
        line.textContent = "";
        const empty = line.getBoundingClientRect().height;
        line.textContent = text;
        return { withText, empty };
      });
      assert.ok(heights.withText > 0);
      assert.equal(heights.empty, heights.withText);
    });
  });
});
