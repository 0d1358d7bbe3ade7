// The main window page in Chromium against the shell double: start-up, the queue, previews,
// drops, output folder, conversion with progress, cancel, reveal and toasts.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startBrowser } from "./page-harness.mjs";

const EMPTY_PREVIEW = "Select a PDF to preview extracted text.";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

// Opens a ready page; `fn` gets the driver and the page is closed afterwards.
async function withPage(options, fn) {
  const p = await browser.open(options);
  try {
    await p.ready();
    await fn(p);
    assert.deepEqual(p.errors, [], "uncaught page errors");
  } finally {
    await p.close();
  }
}

describe("start-up", () => {
  it("stays blank until the state arrives, then shows it", async () => {
    const p = await browser.open({ colorScheme: "dark", double: { hold: ["app_get_state"] } });
    try {
      await p.waitForCalls("app_get_state", 1);
      assert.equal(await p.text("#queue"), "");
      assert.equal(await p.text("#out-label"), "");
      assert.equal(await p.text("#preview"), EMPTY_PREVIEW);
      assert.equal(await p.text("#setting-opacity-out"), "6%");
      assert.equal(await p.text("#settings-meta"), "");
      assert.equal(await p.page.$$eval("[data-window-bound]", (els) => els.length), 0);
      // The other buttons already work.
      await p.click("#btn-add-files");
      await p.waitForCalls("dialog_pick_pdfs", 1);

      await p.settle("app_get_state", 0, {
        value: {
          platform: "windows",
          version: "1.0.20",
          settings: { outDir: "/srv/out", opacity: 0.5 },
        },
      });
      await p.ready();
      assert.equal(await p.page.evaluate(() => document.body.className), "platform-windows dark");
      assert.equal(await p.page.$$eval("[data-window-bound]", (els) => els.length), 3);
      assert.equal(await p.text("#queue"), "No PDFs yet.Add files, a folder, or drop them here.");
      assert.equal(
        await p.page.$eval("#queue .list-empty", (e) => e.innerHTML),
        "No PDFs yet.<br>Add files, a folder, or drop them here.",
      );
      assert.equal(await p.text("#out-label"), "Output: /srv/out");
      assert.equal(await p.text("#settings-meta"), "Quillmere v1.0.20");
      assert.equal(await p.text("#setting-opacity-out"), "50%");
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it("a settings subscription the shell refuses later shows its text and throws nothing", async () => {
    const message = "event.listen not allowed by ACL";
    await withPage({ double: { refuseListen: { "settings:changed": message } } }, async (p) => {
      assert.deepEqual(await p.waitForToast(message), { text: message, error: true, shown: true });
      // Progress still reaches the page.
      await p.addThroughPicker(["/s/a.pdf"]);
      await p.emit("pdf:progress", { pdfPath: "/s/a.pdf", status: "running" });
      assert.equal((await p.rows())[0].badge, "running");
    });
  });

  it("shows the default output folder and the initial button states", async () => {
    await withPage({}, async (p) => {
      assert.equal(await p.text("#out-label"), "Output: Documents/Quillmere (default)");
      assert.equal(await p.page.evaluate(() => document.body.classList.contains("dark")), false);
      assert.deepEqual(await p.controls(), {
        "btn-add-files": "enabled",
        "btn-add-folder": "enabled",
        "btn-clear": "disabled",
        "btn-pick-out": "enabled",
        "btn-convert": "disabled",
        "btn-reveal": "disabled",
        "btn-cancel": "hidden",
        queueLabel: "Queue",
      });
    });
  });
});

describe("adding files", () => {
  it("keeps PDFs in order, ignores case for .pdf but not for identity, skips duplicates", async () => {
    await withPage({}, async (p) => {
      await p.addThroughPicker([
        "/d/a.pdf",
        "/d/B.PDF",
        "/d/b.pdf",
        "",
        "/d/notes.txt",
        "/d/a.pdf",
        "C:\\in\\win.Pdf",
        "/d/x.pdf.bak",
      ]);
      const rows = await p.waitForRows(4);
      assert.deepEqual(
        rows.map((r) => [r.title, r.badge, r.badgeClass, r.active]),
        [
          ["a.pdf", "ready", "", true],
          ["B.PDF", "ready", "", false],
          ["b.pdf", "ready", "", false],
          ["win.Pdf", "ready", "", false],
        ],
      );
      assert.equal((await p.toast()).text, "Added 4 PDFs");
      assert.deepEqual(await p.calls("pdf_preview"), [{ pdfPath: "/d/a.pdf" }]);
      assert.equal((await p.controls()).queueLabel, "Queue (4)");
    });
  });

  it("adding the same files again adds nothing, shows no toast and keeps the selection", async () => {
    await withPage({ clock: true }, async (p) => {
      await p.page.clock.pauseAt(Date.now() + 60_000);
      await p.addThroughPicker(["/d/a.pdf", "/d/b.pdf"]);
      await p.waitForRows(2);
      await p.click("#queue .row:nth-child(2)");
      await p.waitForText("#preview", "Text of /d/b.pdf");
      await p.page.clock.runFor(3000);
      assert.equal((await p.toast()).shown, false);

      await p.addThroughPicker(["/d/b.pdf", "/d/a.pdf"]);
      assert.equal((await p.toast()).shown, false);
      assert.deepEqual(
        (await p.rows()).map((r) => r.active),
        [false, true],
      );
      assert.equal((await p.calls("pdf_preview")).length, 2);

      // One more file: added at the end with its own toast; the selection stays.
      await p.addThroughPicker(["/d/c.pdf"]);
      const rows = await p.waitForRows(3);
      assert.deepEqual(
        rows.map((r) => r.active),
        [false, true, false],
      );
      assert.deepEqual(await p.toast(), { text: "Added 1 PDF", error: false, shown: true });
      assert.equal((await p.calls("pdf_preview")).length, 2);
    });
  });

  it("a cancelled picker adds nothing and shows nothing", async () => {
    await withPage({}, async (p) => {
      for (const answer of [[], null]) await p.addThroughPicker(answer);
      assert.equal((await p.toast()).shown, false);
      assert.equal(
        await p.text("#queue .list-empty"),
        "No PDFs yet.Add files, a folder, or drop them here.",
      );
    });
  });

  it("inserts names, paths, errors and text as text, never as markup", async () => {
    await withPage({}, async (p) => {
      const evil = "/d/<img src=x onerror=window.pwned=1>.pdf";
      await p.script("pdf_preview", {
        value: { ok: true, pages: 1, text: "<b>bold</b> & <i>x</i>" },
      });
      await p.addThroughPicker([evil]);
      await p.waitForText("#preview", "<b>bold</b> & <i>x</i>");
      await p.emit("pdf:progress", {
        pdfPath: evil,
        status: "error",
        error: "<script>bad()</script>",
      });
      await p.waitForText("#queue .row-meta", "1 page · <script>bad()</script>");
      assert.equal((await p.rows())[0].title, "<img src=x onerror=window.pwned=1>.pdf");
      const markup = await p.page.evaluate(() => ({
        elements: document.querySelectorAll("#queue img, #queue script, #preview b, #preview i")
          .length,
        pwned: window.pwned === 1,
      }));
      assert.deepEqual(markup, { elements: 0, pwned: false });
    });
  });
});

describe("rows", () => {
  // [progress payload fields, detail line, badge word, badge class]; one queue item per case,
  // one page. Each outcome has its own word and look; sizes and counts are in words.
  const cases = [
    [{ status: "ready" }, null, "ready", ""],
    [{ status: "running" }, null, "running", "run"],
    [
      { status: "done", pages: 1, bytes: 1, outPath: "/o/doc.txt" },
      "1 page · 1 byte · doc.txt",
      "done",
      "ok",
    ],
    [
      { status: "done", pages: 0, bytes: 0, outPath: "C:\\o\\doc.txt" },
      "0 pages · 0 bytes · doc.txt",
      "done",
      "ok",
    ],
    [
      { status: "done", pages: 12, bytes: 10400, outPath: "/o/doc.txt" },
      "12 pages · 10.4 kB · doc.txt",
      "done",
      "ok",
    ],
    [
      { status: "done", pages: 1020, bytes: 1400000, outPath: "/o/doc.txt" },
      "1\u202f020 pages · 1.4 MB · doc.txt",
      "done",
      "ok",
    ],
    // A scanned PDF that gave a 1-byte file is not a clean success.
    [
      { status: "done", pages: 1, bytes: 1, outPath: "/o/doc.txt", pagesWithoutText: 1 },
      "1 page · 1 byte · 1 of 1 page has no text — scanned?",
      "done with warnings",
      "warn",
    ],
    [
      {
        status: "done",
        pages: 20,
        bytes: 999,
        outPath: "/o/doc.txt",
        warnings: [{ page: 16, reason: "Page 16 could not be read" }],
      },
      "20 pages · 999 bytes · Page 16 could not be read",
      "done with warnings",
      "warn",
    ],
    [
      {
        status: "done",
        pages: 20,
        bytes: 999999,
        outPath: "/o/doc.txt",
        warnings: [3, 4, 5, 6, 7, 8, 9].map((page) => ({
          page,
          reason: `Page ${page} could not be read`,
        })),
      },
      "20 pages · 1.0 MB · Pages 3, 4, 5, 6, 7 and 2 more could not be read",
      "done with warnings",
      "warn",
    ],
    [
      {
        status: "done",
        pages: 2,
        bytes: 5,
        outPath: "/o/doc.txt",
        warnings: [
          { page: 2, reason: "Page 2 could not be read" },
          { page: 1, reason: "x" },
          { page: null, reason: "The file looks cut off: the text may be incomplete" },
        ],
      },
      "2 pages · 5 bytes · Pages 2 and 1 could not be read · The file looks cut off: the text may be incomplete",
      "done with warnings",
      "warn",
    ],
    // Messages name the file, not its full path.
    [
      { status: "error", outPath: "/o/doc.txt", error: "Broken xref: /q/doc-10.pdf." },
      "Broken xref: doc-10.pdf.",
      "failed",
      "err",
    ],
    [
      { status: "skipped", error: "This PDF is protected by a password." },
      "This PDF is protected by a password.",
      "skipped",
      "skip",
    ],
    [
      { status: "skipped", reason: "doc.txt exists already." },
      "doc.txt exists already.",
      "skipped",
      "skip",
    ],
    [{ status: "cancelled", error: "Cancelled." }, "Cancelled.", "cancelled", "off"],
    [{ status: "queued" }, null, "queued", ""],
  ];
  const paths = cases.map((_, i) => `/q/doc-${i}.pdf`);
  let p;
  before(async () => {
    p = await (await browser.open()).ready();
    await p.script("pdf_preview", { value: { ok: false, error: "no preview here" } });
    await p.addThroughPicker(paths);
    await p.waitForText("#preview", "no preview here");
  });
  after(async () => {
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  cases.forEach(([payload, meta, badge, badgeClass], i) => {
    it(`${JSON.stringify(payload)} shows "${meta ?? "the full path"}" with badge "${badge}"`, async () => {
      await p.emit("pdf:progress", { pdfPath: paths[i], ...payload });
      const row = (await p.rows())[i];
      assert.equal(row.meta, meta ?? paths[i]);
      assert.equal(row.hover, meta ?? paths[i]);
      assert.equal(row.badge, badge);
      assert.equal(row.badgeClass, badgeClass);
    });
  });
});

describe("progress", () => {
  it("progress for an unknown path is ignored; empty fields do not overwrite", async () => {
    await withPage({}, async (p) => {
      await p.addThroughPicker(["/q/a.pdf"]);
      await p.waitForText("#preview", "Text of /q/a.pdf");
      await p.emit("pdf:progress", { pdfPath: "/q/other.pdf", status: "done" });
      await p.emit("pdf:progress", {
        pdfPath: "/q/a.pdf",
        status: "error",
        error: "Bad",
        outPath: "/o/a.txt",
      });
      await p.emit("pdf:progress", {
        pdfPath: "/q/a.pdf",
        status: "error",
        error: "",
        outPath: "",
        pages: null,
      });
      const rows = await p.rows();
      assert.equal(rows.length, 1);
      assert.deepEqual([rows[0].badge, rows[0].meta], ["failed", "1 page · Bad"]);
      assert.equal((await p.controls())["btn-reveal"], "enabled");
    });
  });
});

describe("re-rendering", () => {
  it("keeps the row elements: progress, selection and new rows change only what differs", async () => {
    await withPage({}, async (p) => {
      const files = Array.from({ length: 50 }, (_, i) => `/r/${i}.pdf`);
      await p.addThroughPicker(files);
      await p.waitForText("#preview", "Text of /r/0.pdf");
      await p.page.evaluate(() =>
        document.querySelectorAll("#queue .row").forEach((row, i) => (row.mark = i)),
      );
      // Which rows (by mark) each change touches.
      const watch = () =>
        p.page.evaluate(() => {
          window.__changes = { rows: new Set() };
          window.__watch?.disconnect();
          window.__note = (records) => {
            for (const r of records) {
              const row = (r.target.nodeType === 1 ? r.target : r.target.parentElement).closest(
                ".row",
              );
              if (row) window.__changes.rows.add(row.mark);
            }
          };
          window.__watch = new MutationObserver(window.__note);
          window.__watch.observe(document.getElementById("queue"), {
            childList: true,
            subtree: true,
            characterData: true,
            attributes: true,
          });
        });
      const changes = () =>
        p.page.evaluate(() => {
          window.__note(window.__watch.takeRecords());
          const c = window.__changes;
          const kept = [...document.querySelectorAll("#queue .row")].filter(
            (row, i) => row.mark === i,
          ).length;
          return { rows: [...c.rows].sort((a, b) => a - b), kept };
        });

      await watch();
      await p.emit("pdf:progress", { pdfPath: files[7], status: "running" });
      await p.emit("pdf:progress", {
        pdfPath: files[7],
        status: "done",
        pages: 2,
        bytes: 9,
        outPath: "/o/7.txt",
      });
      assert.deepEqual(await changes(), { rows: [7], kept: 50 });
      assert.deepEqual((await p.rows())[7], {
        title: "7.pdf",
        meta: "2 pages · 9 bytes · 7.txt",
        badge: "done",
        badgeClass: "ok",
        active: false,
        hover: "2 pages · 9 bytes · 7.txt",
      });

      await watch();
      await p.click("#queue .row:nth-child(4)");
      await p.waitForText("#preview", "Text of /r/3.pdf");
      assert.deepEqual(await changes(), { rows: [0, 3], kept: 50 });

      // New rows are appended; the old ones stay as they are.
      await p.addThroughPicker(["/r/late.pdf"]);
      await p.waitForRows(51);
      assert.equal((await changes()).kept, 50);
    });
  });

  it("a click whose press and release straddle a re-render selects its row", async () => {
    await withPage({}, async (p) => {
      await p.addThroughPicker(["/r/a.pdf", "/r/b.pdf", "/r/c.pdf"]);
      await p.waitForText("#preview", "Text of /r/a.pdf");
      const box = await p.page.locator("#queue .row:nth-child(2)").boundingBox();
      await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await p.page.mouse.down();
      await p.emit("pdf:progress", { pdfPath: "/r/b.pdf", status: "running" });
      await p.emit("pdf:progress", { pdfPath: "/r/a.pdf", status: "done", pages: 1 });
      await p.page.mouse.up();
      await p.waitForText("#preview", "Text of /r/b.pdf");
      assert.deepEqual(
        (await p.rows()).map((r) => [r.badge, r.active]),
        [
          ["done", false],
          ["running", true],
          ["ready", false],
        ],
      );
    });
  });
});

describe("selecting and previewing", () => {
  it("answers arriving out of order: only the latest selection's preview is shown", async () => {
    await withPage({}, async (p) => {
      await p.script("pdf_preview", ...Array.from({ length: 5 }, () => ({ hold: true })));
      await p.addThroughPicker(["/s/a.pdf", "/s/b.pdf"]);
      await p.waitForCalls("pdf_preview", 1);
      assert.equal(await p.text("#preview"), "Extracting…");
      await p.click("#queue .row:nth-child(2)");
      await p.waitForCalls("pdf_preview", 2);
      await p.settle("pdf_preview", 1, { value: { ok: true, text: "B text", pages: 2 } });
      await p.waitForText("#preview", "B text");
      await p.settle("pdf_preview", 0, { value: { ok: true, text: "A text", pages: 9 } });
      await p.flush();
      assert.equal(await p.text("#preview"), "B text");

      // A, B, A again: the first A answer is stale although A is selected once more.
      await p.click("#queue .row:nth-child(1)");
      await p.click("#queue .row:nth-child(2)");
      await p.click("#queue .row:nth-child(1)");
      await p.waitForCalls("pdf_preview", 5);
      await p.settle("pdf_preview", 2, { value: { ok: true, text: "A old", pages: 7 } });
      await p.settle("pdf_preview", 3, { value: { ok: true, text: "B old", pages: 7 } });
      await p.flush();
      assert.equal(await p.text("#preview"), "Extracting…");
      await p.settle("pdf_preview", 4, { value: { ok: true, text: "A new", pages: 3 } });
      await p.waitForText("#preview", "A new");
      const rows = await p.rows();
      assert.deepEqual(
        rows.map((r) => [r.meta, r.active]),
        [
          ["3 pages", true],
          ["2 pages", false],
        ],
      );
    });
  });

  it("Clear during a pending preview keeps the empty text and calls nothing native", async () => {
    await withPage({}, async (p) => {
      await p.script("pdf_preview", { hold: true });
      await p.addThroughPicker(["/s/a.pdf"]);
      await p.waitForCalls("pdf_preview", 1);
      const callsBefore = await p.page.evaluate(() => window.__double.calls.length);
      await p.click("#btn-clear");
      assert.equal(await p.page.evaluate(() => window.__double.calls.length), callsBefore);
      await p.settle("pdf_preview", 0, { value: { ok: true, text: "late", pages: 1 } });
      await p.flush();
      assert.equal(await p.text("#preview"), EMPTY_PREVIEW);
      assert.equal(await p.text("#queue"), "No PDFs yet.Add files, a folder, or drop them here.");
      assert.deepEqual(await p.controls(), {
        "btn-add-files": "enabled",
        "btn-add-folder": "enabled",
        "btn-clear": "disabled",
        "btn-pick-out": "enabled",
        "btn-convert": "disabled",
        "btn-reveal": "disabled",
        "btn-cancel": "hidden",
        queueLabel: "Queue",
      });
    });
  });

  it("selecting the selected row runs the preview again", async () => {
    await withPage({}, async (p) => {
      await p.addThroughPicker(["/s/a.pdf"]);
      await p.waitForText("#preview", "Text of /s/a.pdf");
      await p.click("#queue .row");
      await p.waitForCalls("pdf_preview", 2);
      await p.waitForText("#preview", "Text of /s/a.pdf");
    });
  });
});

describe("preview answers", () => {
  // [preview answer, preview text shown, detail line of the row (null: its full path)]
  const answers = [
    [{ value: { ok: true, text: "  two\n  lines \n", pages: 3 } }, "  two\n  lines \n", "3 pages"],
    [
      { value: { ok: true, text: " \n\t ", pages: 2 } },
      "(No extractable text - this may be a scanned PDF.)",
      "2 pages",
    ],
    [
      { value: { ok: true, pages: 0 } },
      "(No extractable text - this may be a scanned PDF.)",
      "0 pages",
    ],
    [{ value: { ok: false, error: "Invalid PDF structure." } }, "Invalid PDF structure.", null],
    [{ value: { ok: false } }, "Preview failed.", null],
    [{ value: null }, "Preview failed.", null],
    [{ error: "Command pdf_preview not found" }, "Preview failed.", null],
  ];
  const paths = answers.map((_, i) => `/s/p-${i}.pdf`);
  let p;
  before(async () => {
    p = await (await browser.open()).ready();
    await p.addThroughPicker(paths);
    await p.waitForText("#preview", "Text of /s/p-0.pdf");
  });
  after(async () => {
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  answers.forEach(([answer, shown, meta], i) => {
    it(`${JSON.stringify(answer)} shows ${JSON.stringify(shown)}`, async () => {
      const before = (await p.calls("pdf_preview")).length;
      await p.script("pdf_preview", answer);
      await p.click(`#queue .row:nth-child(${i + 1})`);
      await p.waitForCalls("pdf_preview", before + 1);
      await p.flush();
      assert.equal(await p.text("#preview"), shown);
      const rows = await p.rows();
      assert.equal(rows[i].meta, meta ?? paths[i]);
      assert.equal(rows[i].active, true);
      if ("error" in answer) {
        assert.deepEqual(await p.toast(), { text: answer.error, error: true, shown: true });
      }
    });
  });
});

describe("Add folder…", () => {
  // [folder picker answer, collect answer, rows added, toast expected (null: none)]
  const cases = [
    [null, null, 0, null],
    [
      "/f",
      { ok: true, files: ["/f/1.pdf", "/f/2.PDF"] },
      2,
      { text: "Added 2 PDFs", error: false },
    ],
    ["/g", { ok: true, files: ["/f/1.pdf"] }, 0, null],
    [
      "/f",
      { ok: false, error: "Permission denied (os error 13)" },
      0,
      { text: "Permission denied (os error 13)", error: true },
    ],
    ["/f", { ok: false }, 0, { text: "Could not read folder", error: true }],
    // PDFs whose names are not text are not queued, and not dropped without a word.
    [
      "/h",
      { ok: true, files: ["/h/3.pdf"], leftOut: ["/h/caf\\xE9.pdf"] },
      1,
      { text: "1 PDF was left out, as its name is not valid text: /h/caf\\xE9.pdf", error: true },
    ],
    [
      "/i",
      { ok: true, files: [], leftOut: ["/i/a\\xE9.pdf", "/i/b\\xFF.pdf"] },
      0,
      {
        text: "2 PDFs were left out, as their names are not valid text: /i/a\\xE9.pdf, /i/b\\xFF.pdf",
        error: true,
      },
    ],
    [
      "/f",
      { error: "Command pdf_collect not found" },
      0,
      { text: "Command pdf_collect not found", error: true },
    ],
  ];
  let p;
  before(async () => {
    // A paused clock lets each case start with the toast hidden.
    p = await (await browser.open({ clock: true })).ready();
    await p.page.clock.pauseAt(Date.now() + 60_000);
  });
  after(async () => {
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  for (const [folder, collect, added, toast] of cases) {
    it(`folder ${folder}, collect ${JSON.stringify(collect)}`, async () => {
      await p.page.clock.runFor(3000);
      const rowsBefore = (await p.rows()).length;
      const picks = (await p.calls("dialog_pick_folder")).length;
      const collects = (await p.calls("pdf_collect")).length;
      await p.script("dialog_pick_folder", { value: folder });
      if (collect) await p.script("pdf_collect", "error" in collect ? collect : { value: collect });
      await p.click("#btn-add-folder");
      const pickCalls = await p.waitForCalls("dialog_pick_folder", picks + 1);
      assert.deepEqual(pickCalls.at(-1), { title: "Choose folder of PDFs" });
      if (folder)
        assert.deepEqual((await p.waitForCalls("pdf_collect", collects + 1)).at(-1), {
          inputPath: folder,
        });
      await p.flush();
      assert.equal((await p.calls("pdf_collect")).length, collects + (folder ? 1 : 0));
      assert.equal((await p.rows()).length, rowsBefore + added);
      const shown = await p.toast();
      if (toast) assert.deepEqual(shown, { ...toast, shown: true });
      else assert.equal(shown.shown, false);
    });
  }
});

describe("drag and drop", () => {
  it("a folder and a PDF: the PDF first with its toast, then the folder's PDFs", async () => {
    await withPage({}, async (p) => {
      await p.script("pdf_collect", { hold: true });
      const notPrevented = await p.drop([
        { name: "Reports", path: "/in/Reports" },
        { name: "x.pdf", path: "/in/x.pdf", type: "application/pdf" },
      ]);
      assert.equal(notPrevented, false, "the drop's default handling is cancelled");
      assert.equal(await p.page.$eval("#workspace", (e) => e.classList.contains("is-drag")), false);
      assert.deepEqual(
        (await p.waitForRows(1)).map((r) => r.title),
        ["x.pdf"],
      );
      assert.equal((await p.toast()).text, "Added 1 PDF");
      assert.deepEqual(await p.waitForCalls("pdf_collect", 1), [{ inputPath: "/in/Reports" }]);
      await p.settle("pdf_collect", 0, {
        value: { ok: true, files: ["/in/Reports/r1.pdf", "/in/x.pdf", "/in/Reports/r2.pdf"] },
      });
      const rows = await p.waitForRows(3);
      assert.deepEqual(
        rows.map((r) => r.title),
        ["x.pdf", "r1.pdf", "r2.pdf"],
      );
      assert.equal((await p.toast()).text, "Added 2 PDFs");
    });
  });

  it("folders are collected one at a time in drop order; a failed one is named with its reason", async () => {
    await withPage({}, async (p) => {
      await p.script("pdf_collect", { hold: true }, { hold: true });
      await p.drop([
        { name: "one", path: "/in/one" },
        { name: "notes.txt", path: "/in/notes.txt" },
      ]);
      assert.deepEqual(await p.waitForCalls("pdf_collect", 1), [{ inputPath: "/in/one" }]);
      await p.settle("pdf_collect", 0, {
        value: { ok: false, error: "Could not read /in/one: permission denied." },
      });
      assert.deepEqual(await p.waitForCalls("pdf_collect", 2), [
        { inputPath: "/in/one" },
        { inputPath: "/in/notes.txt" },
      ]);
      await p.settle("pdf_collect", 1, { value: { ok: false, error: "Not a PDF: /in/notes.txt" } });
      await p.page.waitForFunction(
        () => !document.getElementById("not-added").classList.contains("hidden"),
      );
      assert.equal(
        await p.text("#not-added-text"),
        "Not added: one could not be read: permission denied; notes.txt is not a PDF.",
      );
      assert.equal((await p.rows()).length, 0);
      assert.equal((await p.toast()).shown, false);
    });
  });

  it("a drop without paths shows the error toast", async () => {
    await withPage({}, async (p) => {
      await p.drop([{ name: "from-a-browser.pdf" }]);
      assert.deepEqual(await p.toast(), {
        text: "Could not read dropped paths",
        error: true,
        shown: true,
      });
      assert.equal((await p.calls("pdf_collect")).length, 0);
    });
  });

  it("highlights the workspace while a drag is over it", async () => {
    await withPage({}, async (p) => {
      const states = await p.page.evaluate(() => {
        const ws = document.getElementById("workspace");
        const data = new DataTransfer();
        const fire = (target, type) =>
          target.dispatchEvent(
            new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }),
          );
        const out = [];
        const is = () => ws.classList.contains("is-drag");
        out.push(fire(ws, "dragenter"), is());
        const child = document.getElementById("queue");
        fire(child, "dragenter");
        fire(ws, "dragleave"); // moving onto a child leaves the workspace itself
        out.push(is());
        out.push(fire(child, "dragover"));
        fire(child, "dragleave");
        out.push(is());
        // Outside the workspace: never a drop, and no navigation either.
        out.push(
          fire(document.querySelector(".titlebar"), "dragover"),
          fire(document.getElementById("hint"), "drop"),
        );
        // After a drop, a drag that enters and leaves again takes the highlight with it.
        fire(ws, "dragenter");
        fire(ws, "drop");
        fire(ws, "dragenter");
        out.push(is());
        fire(ws, "dragleave");
        out.push(is());
        return out;
      });
      assert.deepEqual(states, [false, true, true, false, false, false, false, true, false]);
      assert.equal((await p.rows()).length, 0);
    });
  });
});

describe("Output…", () => {
  it("saves the chosen folder, takes the answer as the whole settings copy and tells", async () => {
    await withPage({}, async (p) => {
      await p.script("dialog_pick_folder", { value: null });
      await p.click("#btn-pick-out");
      await p.waitForCalls("dialog_pick_folder", 1);
      assert.equal((await p.calls("settings_set")).length, 0);

      await p.script("dialog_pick_folder", { value: "/srv/texts" });
      await p.script("settings_set", {
        value: { outDir: "/srv/texts/", opacity: 0.35, alwaysOnTop: false },
      });
      await p.click("#btn-pick-out");
      assert.deepEqual(await p.waitForCalls("dialog_pick_folder", 2), [
        { title: "Choose output folder" },
        { title: "Choose output folder" },
      ]);
      assert.deepEqual(await p.waitForCalls("settings_set", 1), [
        { partial: { outDir: "/srv/texts" } },
      ]);
      await p.waitForToast("Output folder updated");
      assert.equal(await p.text("#out-label"), "Output: /srv/texts/");
      assert.equal(await p.text("#setting-opacity-out"), "65%");
      assert.equal(await p.page.$eval("#setting-aot", (e) => e.checked), false);

      // The convert payload carries the folder from now on.
      await p.addThroughPicker(["/a.pdf"]);
      await p.waitForRows(1);
      await p.click("#btn-convert");
      assert.deepEqual(await p.waitForCalls("pdf_convert", 1), [
        { payload: { files: ["/a.pdf"], outDir: "/srv/texts/" } },
      ]);
    });
  });
});

describe("converting", () => {
  const files = ["/c/one.pdf", "/c/two.pdf", "/c/three.pdf"];

  async function startBatch(p) {
    await p.addThroughPicker(files);
    await p.waitForRows(3);
    await p.waitForText("#preview", "Text of /c/one.pdf");
    await p.click("#btn-convert");
    assert.deepEqual(await p.waitForCalls("pdf_convert", 1), [{ payload: { files } }]);
  }

  it("shows progress, cancels mid-batch and merges the results", async () => {
    await withPage({}, async (p) => {
      await startBatch(p);
      assert.deepEqual(await p.controls(), {
        "btn-add-files": "disabled",
        "btn-add-folder": "disabled",
        "btn-clear": "disabled",
        "btn-pick-out": "disabled",
        "btn-convert": "disabled",
        "btn-reveal": "disabled",
        "btn-cancel": "shown",
        queueLabel: "Queue (3)",
      });
      assert.equal(await p.text("#progress-text"), "0 of 3");
      await p.emit("pdf:progress", {
        pdfPath: files[0],
        status: "running",
        pages: null,
        bytes: null,
        outPath: "",
        error: "",
      });
      assert.deepEqual(
        (await p.rows()).map((r) => [r.badge, r.badgeClass]),
        [
          ["running", "run"],
          ["ready", ""],
          ["ready", ""],
        ],
      );
      await p.emit("pdf:progress", {
        pdfPath: files[0],
        status: "done",
        pages: 4,
        bytes: 812,
        outPath: "/out/one.txt",
        error: "",
      });
      await p.emit("pdf:progress", { pdfPath: files[1], status: "running" });
      // A long file reports its pages: the line counts them once every file's count is known.
      await p.emit("pdf:progress", {
        pdfPath: files[1],
        status: "running",
        page: 300,
        pages: 1016,
      });
      assert.equal(await p.text("#progress-text"), "1 of 3 · 304 pages");
      assert.equal(await p.page.getAttribute("#progress-bar", "aria-valuenow"), "43");

      // Cancel: asked of the native side; the page changes nothing until the batch answers.
      await p.click("#btn-cancel");
      await p.waitForCalls("pdf_cancel", 1);
      assert.equal((await p.controls())["btn-cancel"], "shown");

      // A PDF dropped during the batch stays ready and counts in the total.
      await p.drop([{ name: "late.pdf", path: "/c/late.pdf" }]);
      await p.waitForRows(4);
      // Reveal follows the selected row's output as soon as progress gives one.
      assert.equal((await p.controls())["btn-reveal"], "enabled");

      await p.emit("pdf:progress", {
        pdfPath: files[1],
        status: "done",
        pages: 1,
        bytes: 10,
        outPath: "/out/two.txt",
      });
      await p.emit("pdf:progress", { pdfPath: files[2], status: "cancelled", error: "Cancelled." });
      await p.settle("pdf_convert", 0, {
        value: {
          ok: true,
          cancelled: true,
          outDir: "/home/u/Documents/Quillmere",
          results: [
            {
              pdfPath: files[0],
              ok: true,
              pages: 4,
              bytes: 812,
              outPath: "/out/one.txt",
              error: null,
            },
            {
              pdfPath: files[1],
              ok: true,
              pages: 1,
              bytes: 10,
              outPath: "/out/two.txt",
              error: null,
            },
            { pdfPath: files[2], ok: false, pages: null, bytes: null, error: "Cancelled." },
          ],
        },
      });
      // The end summary stays, with the count of each outcome and the files worth a look.
      assert.deepEqual(await p.waitForSummary("Cancelled after 2 files"), {
        shown: true,
        title: "Cancelled after 2 files",
        counts: "2 done · 1 cancelled",
        items: [{ name: "three.pdf", badge: "cancelled", message: "Cancelled." }],
        retry: false,
        openOut: true,
      });
      assert.equal(await p.visible("#progress"), false);
      assert.deepEqual(
        (await p.rows()).map((r) => [r.title, r.badge, r.badgeClass, r.meta]),
        [
          ["one.pdf", "done", "ok", "4 pages · 812 bytes · one.txt"],
          ["two.pdf", "done", "ok", "1 page · 10 bytes · two.txt"],
          ["three.pdf", "cancelled", "off", "Cancelled."],
          ["late.pdf", "ready", "", "/c/late.pdf"],
        ],
      );
      assert.equal(await p.text("#out-label"), "Output: /home/u/Documents/Quillmere");
      assert.deepEqual(await p.controls(), {
        "btn-add-files": "enabled",
        "btn-add-folder": "enabled",
        "btn-clear": "enabled",
        "btn-pick-out": "enabled",
        "btn-convert": "enabled",
        "btn-reveal": "enabled",
        "btn-cancel": "hidden",
        queueLabel: "Queue (4)",
      });

      // Reveal shows the selected row's text file; a refusal is said in the window.
      await p.script("shell_show_item", { error: "No file manager" });
      await p.click("#btn-reveal");
      assert.deepEqual(await p.waitForCalls("shell_show_item", 1), [{ filePath: "/out/one.txt" }]);
      await p.flush();
      assert.deepEqual(await p.toast(), { text: "No file manager", error: true, shown: true });
      assert.equal((await p.summary()).title, "Cancelled after 2 files");

      // A second run starts every row from "ready" and drops the old results, keeping the
      // page counts; the old summary goes.
      await p.click("#btn-convert");
      await p.waitForCalls("pdf_convert", 2);
      assert.equal((await p.summary()).shown, false);
      assert.deepEqual(
        (await p.rows()).map((r) => [r.badge, r.meta]),
        [
          ["ready", "4 pages"],
          ["ready", "1 page"],
          ["ready", "/c/three.pdf"],
          ["ready", "/c/late.pdf"],
        ],
      );
      await p.settle("pdf_convert", 1, {
        value: {
          ok: true,
          cancelled: false,
          outDir: "/home/u/Documents/Quillmere",
          results: [
            { pdfPath: files[0], ok: false, error: "Cancelled." },
            { pdfPath: files[1], ok: false, error: "Disk full", outPath: "/out/two.txt" },
            { pdfPath: files[2], ok: true, pages: 2, bytes: 5, outPath: "/out/three.txt" },
            { pdfPath: "/c/late.pdf", ok: true, pages: 1, bytes: 1, outPath: "/out/late.txt" },
          ],
        },
      });
      assert.deepEqual(await p.waitForSummary("Converted 2 of 4"), {
        shown: true,
        title: "Converted 2 of 4",
        counts: "2 done · 1 cancelled · 1 failed",
        items: [
          { name: "two.pdf", badge: "failed", message: "Disk full" },
          { name: "one.pdf", badge: "cancelled", message: "Cancelled." },
        ],
        retry: true,
        openOut: true,
      });
      assert.deepEqual(
        (await p.rows()).map((r) => [r.badge, r.badgeClass, r.meta]),
        [
          ["cancelled", "off", "4 pages · Cancelled."],
          ["failed", "err", "1 page · Disk full"],
          ["done", "ok", "2 pages · 5 bytes · three.txt"],
          ["done", "ok", "1 page · 1 byte · late.txt"],
        ],
      );
      // The first file's result had no outPath: it lost the earlier one, so Reveal is off.
      assert.equal((await p.controls())["btn-reveal"], "disabled");
    });
  });

  it("a rejected cancel shows its text", async () => {
    await withPage({}, async (p) => {
      await startBatch(p);
      await p.script("pdf_cancel", { error: "state not managed" });
      await p.click("#btn-cancel");
      await p.waitForToast("state not managed");
      assert.equal((await p.toast()).error, true);
    });
  });
});

describe("convert endings", () => {
  const files = ["/c/one.pdf", "/c/two.pdf", "/c/three.pdf"];
  // [convert answer, end: the summary's title, or the error toast]; one page, one batch after
  // the other.
  const endings = [
    [
      {
        value: {
          ok: true,
          cancelled: true,
          results: [
            { pdfPath: files[0], ok: true },
            { pdfPath: files[1], ok: false, error: "Cancelled." },
          ],
        },
      },
      { text: "Cancelled after 1 file", error: false },
    ],
    [
      {
        value: {
          ok: true,
          cancelled: true,
          results: [{ pdfPath: files[0], ok: false, error: "Cancelled." }],
        },
      },
      { text: "Cancelled after 0 files", error: false },
    ],
    [
      { value: { ok: true, cancelled: false, results: [] } },
      { text: "Converted 0 of 3", error: false },
    ],
    [
      {
        value: {
          ok: false,
          error: "Could not create output folder: Permission denied (os error 13)",
        },
      },
      { text: "Could not create output folder: Permission denied (os error 13)", error: true },
    ],
    [{ value: { ok: false } }, { text: "Convert failed", error: true }],
    [
      { error: "invalid args `payload` for command `pdf_convert`: missing field `files`" },
      {
        text: "invalid args `payload` for command `pdf_convert`: missing field `files`",
        error: true,
      },
    ],
  ];
  let p;
  before(async () => {
    p = await (await browser.open()).ready();
    await p.addThroughPicker(files);
    await p.waitForRows(3);
  });
  after(async () => {
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  endings.forEach(([answer, toast], i) => {
    it(`ends with "${toast.text}"`, async () => {
      await p.click("#btn-convert");
      await p.waitForCalls("pdf_convert", i + 1);
      assert.deepEqual(
        (await p.rows()).map((r) => r.badge),
        ["ready", "ready", "ready"],
      );
      await p.emit("pdf:progress", { pdfPath: files[0], status: "running" });
      await p.settle("pdf_convert", i, answer);
      if (toast.error) {
        await p.waitForToast(toast.text);
        assert.equal((await p.toast()).error, true);
      } else {
        await p.waitForSummary(toast.text);
      }
      assert.equal((await p.controls())["btn-cancel"], "hidden");
      assert.equal((await p.controls())["btn-convert"], "enabled");
      if (toast.error) {
        // A failed batch leaves the rows as the progress events made them.
        assert.deepEqual(
          (await p.rows()).map((r) => r.badge),
          ["running", "ready", "ready"],
        );
      }
    });
  });
});

describe("toasts", () => {
  it("a new toast replaces the old one and stays 2800 ms from its own start", async () => {
    await withPage({ clock: true }, async (p) => {
      await p.page.clock.pauseAt(Date.now() + 60_000);
      await p.script("dialog_pick_folder", { value: "/f" }, { value: "/out" });
      await p.script("pdf_collect", { value: { ok: false, error: "Unreadable" } });
      await p.click("#btn-add-folder");
      await p.waitForToast("Unreadable");
      assert.equal((await p.toast()).error, true);
      await p.page.clock.runFor(1000);
      await p.click("#btn-pick-out");
      await p.waitForToast("Output folder updated");
      assert.equal((await p.toast()).error, false);
      await p.page.clock.runFor(2799);
      assert.equal((await p.toast()).shown, true);
      await p.page.clock.runFor(1);
      assert.equal((await p.toast()).shown, false);
    });
  });
});

describe("end summary", () => {
  it("stays until dismissed; Retry failed converts the failed files again, Show selects a row", async () => {
    await withPage({}, async (p) => {
      const files = ["/s/ok.pdf", "/s/bad.pdf", "/s/locked.pdf", "/s/torn.pdf"];
      await p.addThroughPicker(files);
      await p.waitForRows(4);
      await p.click("#btn-convert");
      await p.waitForCalls("pdf_convert", 1);
      await p.settle("pdf_convert", 0, {
        value: {
          ok: true,
          cancelled: false,
          outDir: "/out",
          results: [
            { pdfPath: files[0], ok: true, pages: 1, bytes: 10, outPath: "/out/ok.txt" },
            {
              pdfPath: files[1],
              ok: false,
              error: "This file is not a PDF: /s/bad.pdf.",
              outPath: "/out/bad.txt",
            },
            {
              pdfPath: files[2],
              ok: false,
              skipped: true,
              error: "This PDF is protected by a password.",
              outPath: "/out/locked.txt",
            },
            {
              pdfPath: files[3],
              ok: true,
              pages: 3,
              bytes: 20,
              outPath: "/out/torn.txt",
              warnings: [
                { page: null, reason: "The file looks cut off: the text may be incomplete" },
              ],
            },
          ],
        },
      });
      const summary = await p.waitForSummary("Converted 2 of 4");
      assert.deepEqual(summary, {
        shown: true,
        title: "Converted 2 of 4",
        counts: "1 done · 1 with warnings · 1 skipped · 1 failed",
        items: [
          { name: "bad.pdf", badge: "failed", message: "This file is not a PDF: bad.pdf." },
          { name: "locked.pdf", badge: "skipped", message: "This PDF is protected by a password." },
          {
            name: "torn.pdf",
            badge: "done with warnings",
            message: "The file looks cut off: the text may be incomplete",
          },
        ],
        retry: true,
        openOut: true,
      });
      await p.click(".summary-item:nth-child(3) button");
      assert.deepEqual(
        (await p.rows()).map((r) => r.active),
        [false, false, false, true],
      );

      await p.click("#btn-open-out");
      assert.deepEqual(await p.waitForCalls("shell_open_path", 1), [{ targetPath: "/out" }]);

      // Retry failed: only the failed file, and the old summary goes.
      await p.click("#btn-retry");
      assert.deepEqual((await p.waitForCalls("pdf_convert", 2))[1], {
        payload: { files: [files[1]], outDir: "/out" },
      });
      assert.equal((await p.summary()).shown, false);
      assert.deepEqual(
        (await p.rows()).map((r) => r.badge),
        ["done", "ready", "skipped", "done with warnings"],
      );
      await p.settle("pdf_convert", 1, {
        value: {
          ok: true,
          cancelled: false,
          outDir: "/out",
          results: [{ pdfPath: files[1], ok: true, pages: 2, bytes: 3, outPath: "/out/bad.txt" }],
        },
      });
      assert.equal((await p.waitForSummary("Converted 1 of 1")).counts, "1 done");
      assert.equal((await p.summary()).retry, false);
      await p.click("#btn-dismiss");
      assert.equal((await p.summary()).shown, false);
    });
  });
});

describe("preview text", () => {
  it("shows a long text whole, in pieces, its warnings above it, and messages set apart", async () => {
    await withPage({}, async (p) => {
      const line = "The quick brown fox jumps over the lazy dog, again and again.\n";
      const text = line.repeat(Math.ceil(1400000 / line.length));
      await p.script("pdf_preview", {
        value: {
          ok: true,
          pages: 500,
          text,
          warnings: [{ page: 16, reason: "Page 16 could not be read" }],
        },
      });
      await p.addThroughPicker(["/l/long.pdf"]);
      // Put on screen in pieces of 200 000 characters: one text node each.
      await p.page.waitForFunction(
        (n) => document.getElementById("preview").childNodes.length === n,
        Math.ceil(text.length / 200000),
        { polling: 100, timeout: 30000 },
      );
      assert.equal(await p.page.$eval("#preview", (n) => n.textContent.length), text.length);
      assert.ok((await p.text("#preview")) === text, "the whole text, in order");
      assert.equal(await p.text("#preview-note"), "Page 16 could not be read");
      assert.equal(await p.visible("#preview-note"), true);
      assert.equal(await p.page.$eval("#preview", (n) => n.dataset.kind), "text");
      await p.click("#btn-clear");
      assert.equal(await p.text("#preview"), EMPTY_PREVIEW);
      assert.equal(await p.page.$eval("#preview", (n) => n.dataset.kind), "message");
      assert.equal(await p.visible("#preview-note"), false);
    });
  });
});
