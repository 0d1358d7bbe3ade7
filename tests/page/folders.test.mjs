// Subfolders and text files already there, in Chromium against the shell double: the two
// settings of the sheet, and the subfolders of collected PDFs carried into the batch.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { pagesOfOneBrowser } from "./page-harness.mjs";

// One browser for the file; each test opens a ready page of it.
const withPage = pagesOfOneBrowser();

const sheetValues = (p) =>
  p.page.evaluate(() => [
    document.getElementById("setting-subfolders").checked,
    document.getElementById("setting-existing").value,
  ]);

describe("the two settings", () => {
  it("show the record, send one field each, and read an unknown choice as replace", async () => {
    await withPage(
      { double: { settings: { includeSubfolders: true, existingOutputs: "keep-both" } } },
      async (p) => {
        await p.click("#btn-settings");
        assert.deepEqual(await sheetValues(p), [true, "keep-both"]);
        assert.equal((await p.text("label[for=setting-subfolders]")).trim(), "Include subfolders");
        assert.equal(
          await p.text("label[for=setting-existing]"),
          "When a text file already exists",
        );
        assert.deepEqual(
          await p.page.$$eval("#setting-existing option", (options) =>
            options.map((o) => [o.value, o.textContent]),
          ),
          [
            ["replace", "Replace it"],
            ["keep-both", "Keep both (numbered name)"],
            ["skip", "Skip the PDF"],
          ],
        );

        await p.click("text=Include subfolders");
        assert.deepEqual(await p.waitForCalls("settings_set", 1), [
          { partial: { includeSubfolders: false } },
        ]);
        await p.page.selectOption("#setting-existing", "skip");
        assert.deepEqual((await p.waitForCalls("settings_set", 2))[1], {
          partial: { existingOutputs: "skip" },
        });
        await p.flush();
        assert.deepEqual(await sheetValues(p), [false, "skip"]);

        // Changes made elsewhere show; a value that is none of the choices reads as the default.
        await p.emit("settings:changed", { includeSubfolders: true, existingOutputs: "overwrite" });
        assert.deepEqual(await sheetValues(p), [true, "replace"]);
        await p.emit("settings:changed", {
          includeSubfolders: "yes",
          existingOutputs: "keep-both",
        });
        assert.deepEqual(await sheetValues(p), [false, "keep-both"]);
      },
    );
  });
});

describe("subfolders of collected PDFs", () => {
  it("go with their PDFs into the batch; PDFs added otherwise have none", async () => {
    await withPage({}, async (p) => {
      await p.script("dialog_pick_folder", { value: "/in" });
      await p.script("pdf_collect", {
        value: {
          ok: true,
          files: ["/in/a/b/deep.pdf", "/in/a/x.pdf", "/in/top.pdf"],
          subfolders: ["a/b", "a", ""],
          skipped: [
            "Skipped the folder /in/a/loop: it leads back to /in, which holds it (a symbolic-link loop).",
          ],
        },
      });
      await p.click("#btn-add-folder");
      await p.waitForRows(3);
      // The folders left out are told.
      const toast = await p.waitForToast(
        "Skipped the folder /in/a/loop: it leads back to /in, which holds it (a symbolic-link loop).",
      );
      assert.equal(toast.error, true);

      // A file picked by itself, and one already queued through its folder, keep what they had.
      await p.addThroughPicker(["/elsewhere/solo.pdf", "/in/a/x.pdf"]);
      await p.waitForRows(4);
      // Opened from the file manager with subfolders.
      await p.emit("pdf:open", { files: ["/o/sub/opened.pdf"], subfolders: ["sub"] });
      await p.waitForRows(5);

      await p.click("#btn-convert");
      const [call] = await p.waitForCalls("pdf_convert", 1);
      assert.deepEqual(call.payload.files, [
        "/in/a/b/deep.pdf",
        "/in/a/x.pdf",
        "/in/top.pdf",
        "/elsewhere/solo.pdf",
        "/o/sub/opened.pdf",
      ]);
      assert.deepEqual(call.payload.subfolders, ["a/b", "a", "", "", "sub"]);
    });
  });

  it("a batch without any sends none, also for a PDF queued again by itself after a clear", async () => {
    await withPage({}, async (p) => {
      await p.emit("pdf:open", { files: ["/in/Reports/r.pdf"], subfolders: ["Reports"] });
      await p.waitForRows(1);
      await p.click("#btn-clear");
      await p.waitForRows(0);
      await p.addThroughPicker(["/in/Reports/r.pdf"]);
      await p.waitForRows(1);
      await p.click("#btn-convert");
      const [call] = await p.waitForCalls("pdf_convert", 1);
      assert.deepEqual(call.payload.files, ["/in/Reports/r.pdf"]);
      assert.equal("subfolders" in call.payload, false);
    });
  });
});

describe("a PDF skipped because its text file is there", () => {
  it("stays skipped, not failed, when the batch answers", async () => {
    await withPage({}, async (p) => {
      await p.addThroughPicker(["/in/a.pdf", "/in/b.pdf"]);
      await p.waitForRows(2);
      await p.click("#btn-convert");
      await p.waitForCalls("pdf_convert", 1);
      await p.emit("pdf:progress", {
        status: "skipped",
        index: 0,
        total: 2,
        pdfPath: "/in/a.pdf",
        outPath: "/out/a.txt",
        reason: "A text file of this name is already there.",
      });
      await p.settle("pdf_convert", 0, {
        value: {
          ok: true,
          outDir: "/out",
          cancelled: false,
          results: [
            {
              ok: false,
              skipped: true,
              pdfPath: "/in/a.pdf",
              outPath: "/out/a.txt",
              reason: "A text file of this name is already there.",
            },
            { ok: true, pdfPath: "/in/b.pdf", outPath: "/out/b.txt", pages: 1, bytes: 3 },
          ],
        },
      });
      await p.flush();
      const badges = await p.page.$$eval("#queue .row .badge", (els) =>
        els.map((e) => e.textContent),
      );
      assert.deepEqual(badges.slice(0, 1), ["skipped"]);
      assert.notEqual(badges[0], "error");
    });
  });
});
