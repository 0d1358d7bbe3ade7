// The password dialog of the main window page, against the shell double: a locked PDF in a
// preview or in a batch asks for its password; Unlock, Skip, a wrong password then the right
// one, questions in line, and Cancel taking the batch's questions down.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startBrowser } from "./page-harness.mjs";

const NEEDED = "This PDF is protected by a password.";
const WRONG = "The password is not right for this PDF.";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

async function withPage(fn) {
  const p = await browser.open();
  try {
    await p.ready();
    await fn(p);
    assert.deepEqual(p.errors, [], "uncaught page errors");
  } finally {
    await p.close();
  }
}

// The dialog as the user sees it, or null when it is hidden.
function dialog(p) {
  return p.page.evaluate(() => {
    const overlay = document.getElementById("password-overlay");
    if (overlay.classList.contains("hidden")) return null;
    return {
      title: document.getElementById("password-title").textContent,
      error: document.getElementById("password-error").classList.contains("hidden")
        ? null
        : document.getElementById("password-error").textContent,
      field: document.getElementById("password-input").value,
      focused: document.activeElement?.id ?? null,
    };
  });
}

async function waitForDialog(p, title, shown = true) {
  await p.page.waitForFunction(
    ([want, open]) => {
      const hidden = document.getElementById("password-overlay").classList.contains("hidden");
      if (!open) return hidden;
      return !hidden && document.getElementById("password-title").textContent === want;
    },
    [title, shown],
  );
  return dialog(p);
}

// Types `password` into the dialog's field and presses the given button.
async function answer(p, password, button = "#password-unlock") {
  await p.page.fill("#password-input", password);
  await p.click(button);
}

describe("password dialog", () => {
  it("asks for a locked preview's password, again after a wrong one, and shows the text", async () => {
    await withPage(async (p) => {
      const locked = { ok: false, error: NEEDED, code: "password-needed" };
      const wrong = { ok: false, error: WRONG, code: "password-wrong" };
      await p.script(
        "pdf_preview",
        { value: locked },
        { value: wrong },
        {
          value: { ok: true, text: "Unlocked text", pages: 1 },
        },
      );
      await p.addThroughPicker(["/docs/locked report.pdf"]);
      assert.deepEqual(await waitForDialog(p, "Password for locked report.pdf"), {
        title: "Password for locked report.pdf",
        error: null,
        field: "",
        focused: "password-input",
      });
      assert.equal(await p.text("#preview"), NEEDED);

      await answer(p, "not it");
      const second = await p.waitForCalls("pdf_preview", 2);
      assert.deepEqual(second[1], { pdfPath: "/docs/locked report.pdf", password: "not it" });
      await p.page.waitForFunction(
        () => !document.getElementById("password-error").classList.contains("hidden"),
      );
      assert.deepEqual(await dialog(p), {
        title: "Password for locked report.pdf",
        error: WRONG,
        field: "",
        focused: "password-input",
      });

      // Enter unlocks as well.
      await p.page.fill("#password-input", "right one");
      await p.page.press("#password-input", "Enter");
      const third = await p.waitForCalls("pdf_preview", 3);
      assert.deepEqual(third[2], { pdfPath: "/docs/locked report.pdf", password: "right one" });
      await p.waitForText("#preview", "Unlocked text");
      assert.equal(await dialog(p), null);
      // Nothing of the password stays in the page.
      assert.equal(await p.page.$eval("#password-input", (e) => e.value), "");
    });
  });

  it("Skip leaves the preview with its message and sends nothing", async () => {
    await withPage(async (p) => {
      await p.script("pdf_preview", {
        value: { ok: false, error: NEEDED, code: "password-needed" },
      });
      await p.addThroughPicker(["/docs/a.pdf"]);
      await waitForDialog(p, "Password for a.pdf");
      await p.page.fill("#password-input", "typed then skipped");
      await p.click("#password-skip");
      assert.equal(await waitForDialog(p, "", false), null);
      await p.flush();
      assert.equal((await p.calls("pdf_preview")).length, 1);
      assert.equal(await p.text("#preview"), NEEDED);
      assert.equal(await p.page.$eval("#password-input", (e) => e.value), "");
    });
  });

  it("answers a batch's questions one at a time, by id, and Cancel takes them down", async () => {
    await withPage(async (p) => {
      await p.addThroughPicker(["/q/a.pdf", "/q/b.pdf", "/q/c.pdf", "/q/d.pdf"]);
      await p.click("#btn-convert");
      await p.waitForCalls("pdf_convert", 1);

      await p.emit("pdf:password", { requestId: 7, pdfPath: "/q/b.pdf", wrong: false });
      await p.emit("pdf:password", { requestId: 9, pdfPath: "/q/c.pdf", wrong: true });
      assert.equal((await waitForDialog(p, "Password for b.pdf")).error, null);
      await answer(p, "", "#password-skip");
      assert.deepEqual((await p.waitForCalls("pdf_password", 1))[0], {
        requestId: 7,
        password: null,
      });

      // The next question in line, whose last password was wrong.
      assert.equal((await waitForDialog(p, "Password for c.pdf")).error, WRONG);
      await answer(p, "c-secret");
      assert.deepEqual((await p.waitForCalls("pdf_password", 2))[1], {
        requestId: 9,
        password: "c-secret",
      });
      assert.equal(await waitForDialog(p, "", false), null);

      // Escape skips; Cancel closes the dialog and drops the questions waiting behind it.
      await p.emit("pdf:password", { requestId: 10, pdfPath: "/q/d.pdf", wrong: false });
      await waitForDialog(p, "Password for d.pdf");
      await p.page.press("#password-input", "Escape");
      assert.deepEqual((await p.waitForCalls("pdf_password", 3))[2], {
        requestId: 10,
        password: null,
      });
      await p.emit("pdf:password", { requestId: 11, pdfPath: "/q/a.pdf", wrong: false });
      await p.emit("pdf:password", { requestId: 12, pdfPath: "/q/d.pdf", wrong: false });
      await waitForDialog(p, "Password for a.pdf");
      // The window behind is inert: the dialog carries the batch's Cancel.
      await p.click("#password-cancel-batch");
      await p.waitForCalls("pdf_cancel", 1);
      assert.equal(await waitForDialog(p, "", false), null);
      await p.flush();
      assert.equal((await p.calls("pdf_password")).length, 3);

      // A file that asks once the batch is cancelled is skipped at once, never shown.
      await p.emit("pdf:password", { requestId: 13, pdfPath: "/q/b.pdf", wrong: false });
      assert.deepEqual((await p.waitForCalls("pdf_password", 4))[3], {
        requestId: 13,
        password: null,
      });
      assert.equal(await dialog(p), null);
      await p.settle("pdf_convert", 0, {
        value: { ok: true, outDir: "/o", cancelled: true, results: [] },
      });

      // A question that comes while the next batch ends is taken down with it.
      await p.click("#btn-convert");
      await p.waitForCalls("pdf_convert", 2);
      await p.emit("pdf:password", { requestId: 14, pdfPath: "/q/b.pdf", wrong: false });
      await waitForDialog(p, "Password for b.pdf");
      await p.settle("pdf_convert", 1, {
        value: { ok: true, outDir: "/o", cancelled: false, results: [] },
      });
      assert.equal(await waitForDialog(p, "", false), null);
    });
  });

  it("is modal: the window behind is dimmed and inert, Tab stays inside, Escape skips", async () => {
    await withPage(async (p) => {
      await p.addThroughPicker(["/q/a.pdf", "/q/report 2024.pdf"]);
      await p.click("#btn-convert");
      await p.waitForCalls("pdf_convert", 1);
      await p.emit("pdf:password", { requestId: 3, pdfPath: "/q/report 2024.pdf", wrong: false });
      await waitForDialog(p, "Password for report 2024.pdf");
      const look = await p.page.evaluate(() => ({
        reason: document.getElementById("password-reason").textContent,
        modal: document.getElementById("password-overlay").getAttribute("aria-modal"),
        shade: getComputedStyle(document.getElementById("password-overlay")).backgroundColor,
        appInert: document.getElementById("app").inert,
        sheetInert: document.getElementById("settings-overlay").inert,
        cancelShown: !document.getElementById("password-cancel-batch").classList.contains("hidden"),
      }));
      assert.deepEqual(look, {
        reason:
          "report 2024.pdf is protected by a password. Enter it to convert the file, or skip the file.",
        modal: "true",
        shade: "rgba(0, 0, 0, 0.35)",
        appInert: true,
        sheetInert: true,
        cancelShown: true,
      });
      // A click on the page behind reaches nothing, and the focus stays in the field.
      await p.page.mouse.click(20, 60);
      assert.equal((await p.calls("dialog_pick_pdfs")).length, 1);
      assert.equal(await p.page.evaluate(() => document.activeElement.id), "password-input");

      // Tab and Shift+Tab go round the dialog's controls only.
      const seen = [];
      for (let i = 0; i < 6; i += 1) {
        await p.page.keyboard.press("Tab");
        seen.push(await p.page.evaluate(() => document.activeElement.id));
      }
      assert.deepEqual(seen, [
        "password-show",
        "password-cancel-batch",
        "password-skip",
        "password-unlock",
        "password-input",
        "password-show",
      ]);
      await p.page.keyboard.press("Shift+Tab");
      await p.page.keyboard.press("Shift+Tab");
      assert.equal(await p.page.evaluate(() => document.activeElement.id), "password-unlock");

      // Show password shows what is typed; the next question starts hidden again.
      await p.page.fill("#password-input", "s3cret");
      await p.page.click("#password-show");
      assert.equal(await p.page.$eval("#password-input", (e) => e.type), "text");
      await p.page.click("#password-show");
      assert.equal(await p.page.$eval("#password-input", (e) => e.type), "password");
      await p.page.click("#password-show");

      // Escape skips, from any control of the dialog; the window is live again.
      await p.page.focus("#password-skip");
      await p.page.keyboard.press("Escape");
      assert.deepEqual((await p.waitForCalls("pdf_password", 1))[0], {
        requestId: 3,
        password: null,
      });
      assert.equal(await waitForDialog(p, "", false), null);
      assert.equal(await p.page.evaluate(() => document.getElementById("app").inert), false);
      await p.emit("pdf:password", { requestId: 4, pdfPath: "/q/a.pdf", wrong: false });
      await waitForDialog(p, "Password for a.pdf");
      assert.equal(await p.page.$eval("#password-input", (e) => e.type), "password");
      assert.equal(await p.page.$eval("#password-show", (e) => e.checked), false);
    });
  });

  it("says which file and why for a preview, with no batch Cancel", async () => {
    await withPage(async (p) => {
      await p.script("pdf_preview", {
        value: { ok: false, error: NEEDED, code: "password-needed" },
      });
      await p.addThroughPicker(["/docs/minutes.pdf"]);
      await waitForDialog(p, "Password for minutes.pdf");
      assert.deepEqual(
        await p.page.evaluate(() => ({
          reason: document.getElementById("password-reason").textContent,
          cancelShown: !document
            .getElementById("password-cancel-batch")
            .classList.contains("hidden"),
        })),
        {
          reason:
            "minutes.pdf is protected by a password. Enter it to preview the text, or skip the preview.",
          cancelShown: false,
        },
      );
    });
  });
});
