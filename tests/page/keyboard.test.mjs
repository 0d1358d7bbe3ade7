// The page from the keyboard in Chromium against the shell double: the focus survives the
// queue's re-renders, the arrow keys, Home, End and Delete on the queue, the Tab order, the focus
// ring in both palettes, the focus handed on when a control goes away, and the settings sheet.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { pagesOfOneBrowser } from "./page-harness.mjs";

const EMPTY_PREVIEW = "Select a PDF to preview extracted text.";

// One browser for the file; each test opens a ready page of it.
const withPage = pagesOfOneBrowser();

// What has the keyboard focus: a control's id, "row N" (1-based), a window button's action.
function focused(p) {
  return p.page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return "body";
    if (a.classList.contains("row")) return `row ${[...a.parentNode.children].indexOf(a) + 1}`;
    return a.id || a.dataset.windowAction || a.tagName;
  });
}

const press = (p, key) => p.page.keyboard.press(key);

// Presses Tab (or Shift+Tab) until the focus comes back to a stop it has seen; returns every
// stop, starting with `first` (the focus passes through the browser itself after the last stop).
async function tabCycle(p, first, key = "Tab", onStop = async () => {}) {
  const stops = [];
  for (let i = 0; i < 40; i++) {
    await press(p, key);
    const now = await focused(p);
    if (now === "body") continue;
    if (stops.includes(now)) {
      const at = stops.indexOf(first);
      return at < 0 ? stops : [...stops.slice(at), ...stops.slice(0, at)];
    }
    stops.push(now);
    await onStop(now);
  }
  throw new Error(`no cycle: ${stops.join(", ")}`);
}

// Adds `paths`, waits for the first preview and puts the focus on the queue's Tab stop.
async function queueOf(p, paths) {
  await p.addThroughPicker(paths);
  await p.waitForRows(paths.length);
  await p.waitForText("#preview", `Text of ${paths[0]}`);
  await p.page.focus("#queue .row.active");
}

const activeRow = async (p) => (await p.rows()).findIndex((r) => r.active) + 1;

describe("the queue from the keyboard", () => {
  it("keeps the focus on its row while progress, previews and new rows re-render the queue", async () => {
    await withPage({}, async (p) => {
      await queueOf(p, ["/k/a.pdf", "/k/b.pdf", "/k/c.pdf"]);
      await press(p, "ArrowDown");
      await p.waitForText("#preview", "Text of /k/b.pdf");
      assert.equal(await focused(p), "row 2");
      await p.click("#btn-convert");
      await p.page.focus("#queue .row.active");
      for (const [path, status] of [
        ["/k/a.pdf", "running"],
        ["/k/a.pdf", "done"],
        ["/k/b.pdf", "running"],
        ["/k/b.pdf", "error"],
      ]) {
        await p.emit("pdf:progress", {
          pdfPath: path,
          status,
          pages: 3,
          outPath: "/o/x.txt",
          error: status === "error" ? "Bad" : "",
        });
        assert.equal(await focused(p), "row 2", `after ${path} ${status}`);
      }
      await p.drop([{ name: "d.pdf", path: "/k/d.pdf" }]);
      await p.waitForRows(4);
      assert.equal(await focused(p), "row 2");
      // Still on the keyboard: the next key moves on from there.
      await press(p, "ArrowDown");
      await p.waitForText("#preview", "Text of /k/c.pdf");
      assert.equal(await focused(p), "row 3");
    });
  });

  it("Up, Down, Home and End move the selection and the focus, and preview the row", async () => {
    await withPage({}, async (p) => {
      const files = ["/k/1.pdf", "/k/2.pdf", "/k/3.pdf", "/k/4.pdf"];
      await queueOf(p, files);
      // [key, row selected and focused after it, previews asked for so far]
      const steps = [
        ["ArrowDown", 2, 2],
        ["ArrowDown", 3, 3],
        ["ArrowUp", 2, 4],
        ["End", 4, 5],
        ["ArrowDown", 4, 5],
        ["Home", 1, 6],
        ["ArrowUp", 1, 6],
        ["Shift+ArrowDown", 1, 6],
      ];
      for (const [key, row, previews] of steps) {
        await press(p, key);
        await p.waitForText("#preview", `Text of ${files[row - 1]}`);
        assert.deepEqual([await activeRow(p), await focused(p)], [row, `row ${row}`], key);
        const calls = await p.calls("pdf_preview");
        assert.equal(calls.length, previews, key);
        assert.deepEqual(calls.at(-1), { pdfPath: files[row - 1] }, key);
      }
    });
  });

  it("a held arrow key previews only the row where it is released, scrolled into view", async () => {
    await withPage({}, async (p) => {
      const files = Array.from({ length: 40 }, (_, i) => `/k/${i}.pdf`);
      await queueOf(p, files);
      await p.page.keyboard.down("ArrowDown");
      for (let i = 0; i < 29; i++) await p.page.keyboard.down("ArrowDown"); // the key's repeats
      assert.equal(await p.text("#preview"), "Extracting…");
      assert.deepEqual(await p.calls("pdf_preview"), [
        { pdfPath: files[0] },
        { pdfPath: files[1] },
      ]);
      await p.page.keyboard.up("ArrowDown");
      await p.waitForText("#preview", `Text of ${files[30]}`);
      assert.deepEqual((await p.calls("pdf_preview")).slice(2), [{ pdfPath: files[30] }]);
      assert.equal(await focused(p), "row 31");
      const inView = await p.page.evaluate(() => {
        const list = document.getElementById("queue").getBoundingClientRect();
        const row = document.activeElement.getBoundingClientRect();
        return row.top >= list.top && row.bottom <= list.bottom;
      });
      assert.equal(inView, true);
    });
  });

  it("Delete takes the PDF out of the queue; the next row takes its place", async () => {
    await withPage({}, async (p) => {
      await queueOf(p, ["/k/a.pdf", "/k/b.pdf", "/k/c.pdf", "/k/d.pdf"]);
      await press(p, "ArrowDown");
      await p.waitForText("#preview", "Text of /k/b.pdf");
      const callsBefore = (
        await p.page.evaluate(() => window.__double.calls.map((c) => c.cmd))
      ).filter((c) => c !== "pdf_preview");

      // [rows left, row selected and focused, preview shown]
      const steps = [
        [["a.pdf", "c.pdf", "d.pdf"], 2, "Text of /k/c.pdf"],
        [["a.pdf", "d.pdf"], 2, "Text of /k/d.pdf"],
        [["a.pdf"], 1, "Text of /k/a.pdf"],
      ];
      for (const [left, row, preview] of steps) {
        await press(p, "Delete");
        await p.waitForText("#preview", preview);
        assert.deepEqual(
          (await p.rows()).map((r) => r.title),
          left,
        );
        assert.deepEqual([await activeRow(p), await focused(p)], [row, `row ${row}`]);
        assert.equal((await p.controls()).queueLabel, `Queue (${left.length})`);
      }
      await press(p, "Delete");
      assert.equal(await p.text("#queue"), "No PDFs yet.Add files, a folder, or drop them here.");
      assert.equal(await p.text("#preview"), EMPTY_PREVIEW);
      assert.equal(await focused(p), "btn-add-files");
      // Nothing but previews went to the native side: no file was touched.
      const callsAfter = (
        await p.page.evaluate(() => window.__double.calls.map((c) => c.cmd))
      ).filter((c) => c !== "pdf_preview");
      assert.deepEqual(callsAfter, callsBefore);
    });
  });

  it("Delete removes nothing while a batch runs, and says so", async () => {
    await withPage({}, async (p) => {
      await queueOf(p, ["/k/a.pdf", "/k/b.pdf"]);
      await p.click("#btn-convert");
      await p.waitForCalls("pdf_convert", 1);
      await p.emit("pdf:progress", { pdfPath: "/k/a.pdf", status: "running" });
      // One added during the batch is not part of it, but stays too.
      await p.drop([{ name: "late.pdf", path: "/k/late.pdf" }]);
      await p.waitForRows(3);
      for (const row of [1, 3]) {
        await p.page.focus(`#queue .row:nth-child(${row})`);
        await press(p, "Delete");
        assert.deepEqual(await p.toast(), {
          text: "PDFs can be removed once the conversion has finished",
          error: false,
          shown: true,
        });
        assert.deepEqual(
          (await p.rows()).map((r) => r.title),
          ["a.pdf", "b.pdf", "late.pdf"],
        );
        assert.equal(await focused(p), `row ${row}`);
      }
      await p.settle("pdf_convert", 0, {
        value: {
          ok: true,
          cancelled: false,
          results: [
            { pdfPath: "/k/a.pdf", ok: true },
            { pdfPath: "/k/b.pdf", ok: true },
          ],
        },
      });
      await p.waitForSummary("Converted 2 of 2");
      await p.page.focus("#queue .row:nth-child(1)");
      await press(p, "Delete");
      await p.waitForRows(2);
    });
  });
});

describe("Tab", () => {
  it("reaches every button once, the queue at its selected row, and the preview", async () => {
    await withPage({}, async (p) => {
      await p.addThroughPicker(["/t/a.pdf", "/t/b.pdf", "/t/c.pdf"]);
      await p.waitForRows(3);
      await p.emit("pdf:progress", { pdfPath: "/t/b.pdf", status: "done", outPath: "/o/b.txt" });
      await p.click("#queue .row:nth-child(2)");
      await p.waitForText("#preview", "Text of /t/b.pdf");
      const forward = [
        "btn-settings",
        "minimize",
        "maximize",
        "close",
        "btn-add-files",
        "btn-add-folder",
        "btn-clear",
        "btn-pick-out",
        "btn-convert",
        "row 2",
        "btn-reveal",
        "preview",
      ];
      assert.deepEqual(await tabCycle(p, "btn-settings"), forward);
      assert.deepEqual(await tabCycle(p, "preview", "Shift+Tab"), [...forward].reverse());
      // Every button that is shown and enabled outside the closed sheet is among the stops.
      const buttons = await p.page.evaluate(() =>
        [...document.querySelectorAll("button")]
          .filter(
            (b) => !b.disabled && b.getClientRects().length > 0 && !b.classList.contains("row"),
          )
          .map((b) => b.id || b.dataset.windowAction),
      );
      assert.deepEqual(
        buttons.filter((b) => !forward.includes(b)),
        [],
      );
    });
  });

  it("a button that goes away hands the focus on instead of dropping it", async () => {
    await withPage({}, async (p) => {
      await p.addThroughPicker(["/t/a.pdf"]);
      await p.waitForRows(1);
      await p.page.focus("#btn-convert");
      await press(p, "Enter");
      await p.waitForCalls("pdf_convert", 1);
      assert.equal(await focused(p), "btn-cancel");
      await p.settle("pdf_convert", 0, { value: { ok: true, cancelled: true, results: [] } });
      await p.waitForSummary("Cancelled after 0 files");
      assert.equal(await focused(p), "btn-convert");
      await p.page.focus("#btn-clear");
      await press(p, "Enter");
      assert.equal(await p.text("#preview"), EMPTY_PREVIEW);
      assert.equal(await focused(p), "btn-add-files");
    });
  });
});

describe("the settings sheet from the keyboard", () => {
  it("takes the focus when opened, keeps Tab inside, and gives it back on Escape", async () => {
    await withPage({}, async (p) => {
      await p.page.focus("#btn-settings");
      await press(p, "Enter");
      assert.equal(await focused(p), "settings-close");
      const inside = [
        "setting-aot",
        "setting-minimised",
        "setting-open-done",
        "setting-ocr",
        "setting-subfolders",
        "setting-existing",
        "setting-layout",
        "setting-opacity",
        "btn-quit",
        "settings-close",
      ];
      assert.deepEqual(await tabCycle(p, "setting-aot"), inside);
      // Shift+Tab on the first control goes round to the last.
      await press(p, "Shift+Tab");
      assert.equal(await focused(p), "settings-close");
      await press(p, "Shift+Tab");
      assert.equal(await focused(p), "btn-quit");
      await press(p, "Escape");
      assert.equal(
        await p.page.$eval("#settings-overlay", (e) => e.classList.contains("hidden")),
        true,
      );
      assert.equal(await focused(p), "btn-settings");
      // Escape with the sheet closed does nothing.
      await press(p, "Escape");
      assert.equal(await focused(p), "btn-settings");
      await press(p, "Space");
      assert.equal(await focused(p), "settings-close");
      await press(p, "Enter");
      assert.equal(
        await p.page.$eval("#settings-overlay", (e) => e.classList.contains("hidden")),
        true,
      );
      assert.equal(await focused(p), "btn-settings");
    });
  });
});

describe("focus ring", () => {
  // The accent of each palette, as the ring draws it.
  const accents = { light: "rgba(0, 120, 212, 0.45)", dark: "rgba(76, 194, 255, 0.5)" };
  const inset = { light: "rgb(0, 120, 212)", dark: "rgb(76, 194, 255)" };
  for (const scheme of ["light", "dark"]) {
    it(`shows on every control reached by keyboard in the ${scheme} palette`, async () => {
      await withPage({ colorScheme: scheme }, async (p) => {
        await p.addThroughPicker(["/t/a.pdf", "/t/b.pdf"]);
        await p.waitForRows(2);
        await p.emit("pdf:progress", { pdfPath: "/t/a.pdf", status: "done", outPath: "/o/a.txt" });
        await p.waitForText("#preview", "Text of /t/a.pdf");
        // The ring as drawn once its transition is over.
        const ring = () =>
          p.page.evaluate(async () => {
            await Promise.all(document.activeElement.getAnimations().map((a) => a.finished));
            const s = getComputedStyle(document.activeElement);
            return { shadow: s.boxShadow, outline: s.outlineStyle };
          });
        const outside = new RegExp(
          `, ${accents[scheme].replace(/[()]/g, "\\$&")} 0px 0px 0px 4px$`,
        );
        // The queue and the preview scroll and would clip a ring drawn outside them: theirs is
        // drawn inside, as are the window buttons', which sit on the window's edge.
        const drawnInside = (id) =>
          id.startsWith("row") || ["preview", "minimize", "maximize", "close"].includes(id);
        const seen = await tabCycle(p, "btn-settings", "Tab", async (id) => {
          const got = await ring();
          if (drawnInside(id))
            assert.equal(got.shadow, `${inset[scheme]} 0px 0px 0px 2px inset`, id);
          else assert.match(got.shadow, outside, id);
          assert.equal(got.outline, "none", id);
        });
        assert.ok(seen.includes("row 1") && seen.includes("btn-reveal"), seen.join(", "));

        // The sheet's controls too.
        await p.page.focus("#btn-settings");
        await press(p, "Enter");
        for (const id of [
          "setting-aot",
          "setting-minimised",
          "setting-open-done",
          "setting-ocr",
          "setting-subfolders",
          "setting-existing",
          "setting-layout",
          "setting-opacity",
          "btn-quit",
          "settings-close",
        ]) {
          await press(p, "Tab");
          assert.equal(await focused(p), id);
          assert.match((await ring()).shadow, outside, id);
        }
        // A click with the mouse shows no ring.
        await press(p, "Escape");
        await p.click("#queue .row:nth-child(2)");
        assert.equal(await focused(p), "row 2");
        assert.equal((await ring()).shadow, "none");
      });
    });
  }
});
