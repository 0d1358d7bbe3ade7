// A locked PDF in the real app: queued from the command line, it asks for its password in the
// page's dialog, for the preview and again in a batch; the password typed opens it, and it shows
// up nowhere afterwards (the app's standard error, the settings, the page).
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeFixtures } from "../fixtures/make-pdfs.mjs";
import { AppProcess, waitFor } from "./app-harness.mjs";

const PASSWORD = "user-secret";

// The dialog as shown, or null when it is hidden.
const dialog = (page) =>
  page.evaluate(`(() => {
    const $ = (id) => document.getElementById(id);
    if ($("password-overlay").classList.contains("hidden")) return null;
    return {
      title: $("password-title").textContent,
      wrong: !$("password-error").classList.contains("hidden"),
      focused: document.activeElement === $("password-input"),
    };
  })()`);

// Types `text` into the focused field as a keyboard would, then presses Unlock.
async function typeAndUnlock(page, text) {
  await page.send("Input.insertText", { text });
  await page.evaluate(`document.getElementById("password-unlock").click()`);
}

describe("a locked PDF in the window", () => {
  let dir;
  let expected;

  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-password-"));
    expected = makeFixtures(dir);
  });

  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  it("asks for the password, previews the text and converts the file with it", async () => {
    const locked = path.join(dir, "password.pdf");
    const app = await AppProcess.start({ args: [locked] });
    try {
      const page = await app.page();
      // The queued PDF is selected and previewed: the host finds it locked.
      assert.deepEqual(await waitFor(() => dialog(page), { what: "the password dialog" }), {
        title: "Password for password.pdf",
        wrong: false,
        focused: true,
      });
      await typeAndUnlock(page, "not the password");
      await waitFor(async () => (await dialog(page))?.wrong === true, { what: "asking again" });
      await typeAndUnlock(page, PASSWORD);
      const text = expected["one-page.pdf"].text;
      await waitFor(
        async () =>
          (await page.evaluate(`document.getElementById("preview").textContent`)) === text,
        { what: "the preview of the unlocked PDF" },
      );
      assert.equal(await dialog(page), null);

      // Converted, the file asks again: the password went with the preview alone.
      const out = path.join(app.home.home, "Texts");
      await page.invoke("settings_set", { partial: { outDir: out } });
      await page.evaluate(`document.getElementById("btn-convert").click()`);
      assert.equal(
        (await waitFor(() => dialog(page), { what: "the batch's question" })).title,
        "Password for password.pdf",
      );
      await typeAndUnlock(page, PASSWORD);
      await waitFor(
        () => page.evaluate(`document.querySelector("#queue .badge")?.textContent === "done"`),
        { what: "the conversion", timeout: 60000 },
      );
      assert.equal(fs.readFileSync(path.join(out, "password.txt"), "utf8"), text);

      const settings = fs.readFileSync(
        path.join(
          app.home.env.XDG_CONFIG_HOME,
          "io.quillmere.desktop.pdftotext.app",
          "quillmere-settings.json",
        ),
        "utf8",
      );
      assert.ok(!settings.includes(PASSWORD), settings);
      assert.ok(!app.stderr.includes(PASSWORD), app.stderr);
      page.close();
    } finally {
      await app.stop();
    }
    assert.ok(!app.stderr.includes(PASSWORD), app.stderr);
  });
});
