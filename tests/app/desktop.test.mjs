// The dialog and shell commands of the real app against the desktop around it: a file manager
// and a file-chooser portal standing in on the private session bus, a logging xdg-open, and Qt's
// own file dialogs answered by typing into them with xdotool.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { AppProcess, run, waitFor } from "./app-harness.mjs";
import { fakeOpener, startFakeDesktop } from "./desktop-fakes.mjs";

function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `quillmere-${name}-`));
}

describe("shell commands", () => {
  let dir;
  let opener;
  let desktop;
  let app;
  let page;

  before(async () => {
    dir = tempDir("shell");
    opener = fakeOpener();
    desktop = await startFakeDesktop(["--file-manager"]);
    app = await AppProcess.start({ env: opener.env });
    page = await app.page();
  });

  after(async () => {
    page?.close();
    await app?.stop();
    await desktop?.stop();
    opener?.remove();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("shows an item through the file manager's ShowItems", async () => {
    const file = path.join(dir, "report #1 é.txt");
    fs.writeFileSync(file, "text");
    assert.deepEqual(await page.invoke("shell_show_item", { filePath: file }), {
      ok: true,
      value: null,
    });
    const [call] = await waitFor(() => desktop.calls().length === 1 && desktop.calls());
    assert.equal(call.call, "ShowItems");
    assert.equal(call.startupId, "");
    assert.equal(call.uris.length, 1);
    assert.match(call.uris[0], /^file:\/\/\/.*%23.*$/); // encoded, not cut at the "#"
    assert.equal(fileURLToPath(call.uris[0]), file);
    assert.deepEqual(opener.opened(), []);
  });

  it("answers null for an empty path, says a deleted one is gone, and asks nobody", async () => {
    const gone = path.join(dir, "gone.txt");
    fs.writeFileSync(gone, "x");
    fs.rmSync(gone);
    const before = desktop.calls().length;
    assert.deepEqual(await page.invoke("shell_show_item", { filePath: "" }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await page.invoke("shell_show_item", { filePath: gone }), {
      ok: false,
      value: "gone.txt is no longer there.",
    });
    // A call that does reach the file manager comes next in its record.
    await page.invoke("shell_show_item", { filePath: dir });
    const calls = await waitFor(() => desktop.calls().length > before && desktop.calls());
    assert.equal(calls.length, before + 1);
    assert.deepEqual(calls.at(-1).uris, [pathToFileURL(dir).href]);
  });

  it("opens a path with its default program and answers an object every time", async () => {
    const file = path.join(dir, "open me.txt");
    fs.writeFileSync(file, "text");
    assert.deepEqual(await page.invoke("shell_open_path", { targetPath: file }), {
      ok: true,
      value: { ok: true, error: null },
    });
    await waitFor(() => opener.opened().length === 1, { what: "xdg-open" });
    assert.deepEqual(opener.opened(), [pathToFileURL(file).href]);

    assert.deepEqual(await page.invoke("shell_open_path", { targetPath: "" }), {
      ok: true,
      value: { ok: false },
    });
    const missing = path.join(dir, "missing.txt");
    assert.deepEqual(await page.invoke("shell_open_path", { targetPath: missing }), {
      ok: true,
      value: { ok: false, error: `cannot open ${missing}: No such file or directory (os error 2)` },
    });
    assert.deepEqual(await page.invoke("shell_open_path", {}), {
      ok: false,
      value:
        "invalid args `targetPath` for command `shell_open_path`: command shell_open_path " +
        "missing required key targetPath",
    });
  });

  it("opens web links only, and reveals items as shell operations", async () => {
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm"]) {
      assert.deepEqual(await page.invoke("opener:open-url", { url }), {
        ok: false,
        value: `Not allowed to open url ${url}`,
      });
    }
    const file = path.join(dir, "shown.txt");
    fs.writeFileSync(file, "x");
    const before = desktop.calls().length;
    assert.deepEqual(await page.invoke("opener:reveal-item-in-dir", { path: file }), {
      ok: true,
      value: null,
    });
    const calls = await waitFor(() => desktop.calls().length > before && desktop.calls());
    assert.deepEqual(calls.at(-1).uris, [pathToFileURL(file).href]);
  });

  it("opens the item's folder when no file manager answers", async () => {
    await desktop.stop();
    desktop = null;
    const file = path.join(dir, "fallback.txt");
    fs.writeFileSync(file, "x");
    const before = opener.opened().length;
    assert.deepEqual(await page.invoke("shell_show_item", { filePath: file }), {
      ok: true,
      value: null,
    });
    await waitFor(() => opener.opened().length > before, { what: "xdg-open" });
    assert.deepEqual(opener.opened().slice(before), [pathToFileURL(dir).href]);
  });
});

describe("file dialogs through the desktop portal", () => {
  let dir;
  let answers;
  let desktop;
  let app;
  let page;

  // The portal's next answer: a response code and the URIs chosen.
  function answerNext(code, uris = []) {
    fs.writeFileSync(answers, [String(code), ...uris].join("\n") + "\n");
  }

  before(async () => {
    dir = tempDir("portal");
    answers = path.join(dir, "answers");
    desktop = await startFakeDesktop(["--file-chooser", answers]);
    app = await AppProcess.start();
    page = await app.page();
  });

  after(async () => {
    page?.close();
    await app?.stop();
    await desktop?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("picks PDFs with the portal's chooser", async () => {
    answerNext(0, ["file:///in/a.pdf", "file:///in/b%20c%23.pdf", "sftp://host/remote.pdf"]);
    assert.deepEqual(await page.invoke("dialog_pick_pdfs", {}), {
      ok: true,
      value: ["/in/a.pdf", "/in/b c#.pdf"],
    });
    const call = desktop.calls().at(-1);
    assert.equal(call.call, "OpenFile");
    assert.equal(call.title, "Choose PDF files");
    assert.equal(call.parentWindow, "");
    assert.equal(call.options.multiple, true);
    assert.equal(call.options.directory, undefined);
    assert.deepEqual(call.options.filters, [
      [
        "PDF",
        [
          [0, "*.pdf"],
          [0, "*.[pP][dD][fF]"],
        ],
      ],
    ]);

    for (const code of [1, 2]) {
      answerNext(code);
      assert.deepEqual(await page.invoke("dialog_pick_pdfs", {}), { ok: true, value: [] });
    }
  });

  it("picks a folder with the portal's chooser, titled as asked", async () => {
    for (const [args, title] of [
      [{}, "Choose folder"],
      [{ title: null }, "Choose folder"],
      [{ title: "Output folder" }, "Output folder"],
    ]) {
      answerNext(0, ["file:///home/me/Out%20Here"]);
      assert.deepEqual(await page.invoke("dialog_pick_folder", args), {
        ok: true,
        value: "/home/me/Out Here",
      });
      const call = desktop.calls().at(-1);
      assert.equal(call.title, title);
      assert.equal(call.options.directory, true);
      assert.equal(call.options.multiple, false);
    }
    answerNext(1);
    assert.deepEqual(await page.invoke("dialog_pick_folder", {}), { ok: true, value: null });
    answerNext(0, ["sftp://host/folder"]);
    assert.deepEqual(await page.invoke("dialog_pick_folder", {}), { ok: true, value: null });
  });
});

describe("file dialogs of Qt", () => {
  let dir;
  let app;
  let page;

  // Waits for the visible dialog titled `title`, then types `text` into it and presses `key`.
  async function answerDialog(title, text, key) {
    const id = await waitFor(
      async () => {
        const found = await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]);
        return found.stdout.split("\n").filter(Boolean)[0];
      },
      { what: `the dialog "${title}"` },
    );
    await run("xdotool", ["windowfocus", "--sync", id]);
    if (text) await run("xdotool", ["type", "--delay", "5", text]);
    await run("xdotool", ["key", key]);
  }

  // Calls `command` from the page and answers its dialog; returns the call's answer.
  async function pick(command, args, title, text, key = "Return") {
    const answer = page.invoke(command, args);
    await answerDialog(title, text, key);
    return answer;
  }

  before(async () => {
    dir = tempDir("dialogs");
    fs.mkdirSync(path.join(dir, "Out folder"));
    fs.writeFileSync(path.join(dir, "first.pdf"), "%PDF-1.4\n");
    fs.writeFileSync(path.join(dir, "second one.pdf"), "%PDF-1.4\n");
    // No platform theme and no portal: Qt's own dialogs.
    app = await AppProcess.start({ env: { QT_QPA_PLATFORMTHEME: "" } });
    page = await app.page();
  });

  after(async () => {
    page?.close();
    await app?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("picks a folder, the page staying responsive while the dialog is open", async () => {
    const folder = path.join(dir, "Out folder");
    const answer = page.invoke("dialog_pick_folder", { title: "Where to" });
    await waitFor(async () => {
      const found = await run("xdotool", ["search", "--onlyvisible", "--name", "^Where to$"]);
      return found.stdout.trim() !== "";
    });
    assert.equal(await page.evaluate("1 + 1"), 2);
    assert.deepEqual((await page.invoke("app_get_state", {})).value.platform, "linux");
    await answerDialog("Where to", folder, "Return");
    assert.deepEqual(await answer, { ok: true, value: folder });

    assert.deepEqual(await pick("dialog_pick_folder", {}, "Choose folder", "", "Escape"), {
      ok: true,
      value: null,
    });
  });

  it("picks several PDFs", async () => {
    const first = path.join(dir, "first.pdf");
    const second = path.join(dir, "second one.pdf");
    assert.deepEqual(
      await pick("dialog_pick_pdfs", {}, "Choose PDF files", `"${first}" "${second}"`),
      { ok: true, value: [first, second] },
    );
    assert.deepEqual(await pick("dialog_pick_pdfs", {}, "Choose PDF files", "", "Escape"), {
      ok: true,
      value: [],
    });
  });
});
