// The main window page and scanned PDFs: the text-recognition switch and the hint that follows
// it, and rows and the end toast that say when pages had no text.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startBrowser } from "./page-harness.mjs";

const HINT_TEXT_ONLY = "Drop PDFs or a folder here. Text-layer extraction only - no OCR.";
const HINT_OCR = "Drop PDFs or a folder here. Scanned pages are recognised (OCR).";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const ocrChecked = (p) => p.page.$eval("#setting-ocr", (e) => e.checked);

describe("text recognition switch", () => {
  it("sends the ocr setting, and the hint follows the setting from anywhere", async () => {
    const p = await (await browser.open()).ready();
    try {
      assert.equal(await p.text("#hint"), HINT_TEXT_ONLY);
      assert.equal(await ocrChecked(p), false);
      await p.click("#btn-settings");
      await p.click("text=Recognise text in scanned pages");
      assert.deepEqual(await p.waitForCalls("settings_set", 1), [{ partial: { ocr: true } }]);
      await p.waitForText("#hint", HINT_OCR);
      assert.equal(await ocrChecked(p), true);

      // Turned off elsewhere (the settings file, another window): the old hint comes back.
      await p.emit("settings:changed", { ocr: false });
      await p.waitForText("#hint", HINT_TEXT_ONLY);
      assert.equal(await ocrChecked(p), false);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it("starts with the hint of the stored setting", async () => {
    const p = await (await browser.open({ double: { settings: { ocr: true } } })).ready();
    try {
      assert.equal(await p.text("#hint"), HINT_OCR);
      assert.equal(await ocrChecked(p), true);
    } finally {
      await p.close();
    }
  });
});

describe("pages without text", () => {
  const files = ["/s/scan.pdf", "/s/mixed.pdf", "/s/read.pdf", "/s/text.pdf"];

  it("rows and the end toast say how many pages had no text, unless they were recognised", async () => {
    const p = await (await browser.open()).ready();
    try {
      await p.addThroughPicker(files);
      await p.waitForRows(4);
      await p.click("#btn-convert");
      await p.waitForCalls("pdf_convert", 1);
      // Page progress of a file being recognised.
      await p.emit("pdf:progress", { pdfPath: files[2], status: "running", page: 1, pages: 3 });
      await p.emit("pdf:progress", {
        pdfPath: files[0],
        status: "done",
        pages: 2,
        bytes: 1,
        outPath: "/o/scan.txt",
        pagesWithoutText: 2,
      });
      // A scanned PDF that gave a 1-byte file is done with warnings, not a clean success.
      const scanRow = "2 pages · 1 byte · 2 of 2 pages have no text — scanned?";
      assert.equal((await p.rows())[0].meta, scanRow);
      assert.deepEqual(
        [(await p.rows())[0].badge, (await p.rows())[0].badgeClass],
        ["done with warnings", "warn"],
      );
      await p.settle("pdf_convert", 0, {
        value: {
          ok: true,
          cancelled: false,
          outDir: "/o",
          results: [
            {
              pdfPath: files[0],
              ok: true,
              pages: 2,
              bytes: 1,
              outPath: "/o/scan.txt",
              pagesWithoutText: 2,
            },
            {
              pdfPath: files[1],
              ok: true,
              pages: 3,
              bytes: 9,
              outPath: "/o/mixed.txt",
              pagesWithoutText: 1,
            },
            {
              pdfPath: files[2],
              ok: true,
              pages: 3,
              bytes: 7,
              outPath: "/o/read.txt",
              pagesWithoutText: 3,
              pagesRecognised: 3,
            },
            { pdfPath: files[3], ok: true, pages: 1, bytes: 5, outPath: "/o/text.txt" },
          ],
        },
      });
      const summary = await p.waitForSummary("Converted 4 of 4");
      assert.equal(summary.counts, "2 done · 2 with warnings");
      assert.deepEqual(summary.items, [
        {
          name: "scan.pdf",
          badge: "done with warnings",
          message: "2 of 2 pages have no text — scanned?",
        },
        {
          name: "mixed.pdf",
          badge: "done with warnings",
          message: "1 of 3 pages has no text — scanned?",
        },
      ]);
      assert.deepEqual(
        (await p.rows()).map((r) => [r.meta, r.badge]),
        [
          [scanRow, "done with warnings"],
          ["3 pages · 9 bytes · 1 of 3 pages has no text — scanned?", "done with warnings"],
          ["3 pages · 7 bytes · read.txt", "done"],
          ["1 page · 5 bytes · text.txt", "done"],
        ],
      );

      // A second run: rows start afresh.
      await p.click("#btn-convert");
      await p.waitForCalls("pdf_convert", 2);
      assert.equal((await p.rows())[1].meta, "3 pages");
      await p.settle("pdf_convert", 1, {
        value: {
          ok: true,
          cancelled: false,
          outDir: "/o",
          results: [
            {
              pdfPath: files[0],
              ok: true,
              pages: 2,
              bytes: 1,
              outPath: "/o/scan.txt",
              pagesWithoutText: 2,
            },
            { pdfPath: files[1], ok: false, error: "Disk full", outPath: "/o/mixed.txt" },
            { pdfPath: files[2], ok: true, pages: 3, bytes: 7, outPath: "/o/read.txt" },
            { pdfPath: files[3], ok: true, pages: 1, bytes: 5, outPath: "/o/text.txt" },
          ],
        },
      });
      const second = await p.waitForSummary("Converted 3 of 4");
      assert.equal(second.counts, "2 done · 1 with warnings · 1 failed");
      assert.equal(second.retry, true);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
});
