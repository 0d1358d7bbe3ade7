// The tray bridge (vendor/vessa-tray-bridge.js) and the page facade (preload-bridge.js) in
// Chromium, against the shell double.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startBrowser } from "./page-harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

describe("facade commands", () => {
  // [what, call made in the page, command, arguments the shell receives]
  const cases = [
    ["getSettings", () => window.quillmere.getSettings(), "settings_get", {}],
    [
      "setSettings",
      () => window.quillmere.setSettings({ opacity: 0.5 }),
      "settings_set",
      { partial: { opacity: 0.5 } },
    ],
    ["pickPdfs", () => window.quillmere.pickPdfs(), "dialog_pick_pdfs", {}],
    [
      "pickFolder with a title",
      () => window.quillmere.pickFolder("Pick"),
      "dialog_pick_folder",
      { title: "Pick" },
    ],
    [
      "pickFolder without a title",
      () => window.quillmere.pickFolder(),
      "dialog_pick_folder",
      { title: "Choose folder" },
    ],
    [
      "pickFolder with an empty title",
      () => window.quillmere.pickFolder(""),
      "dialog_pick_folder",
      { title: "Choose folder" },
    ],
    ["collectPdfs", () => window.quillmere.collectPdfs("/d"), "pdf_collect", { inputPath: "/d" }],
    [
      "previewPdf",
      () => window.quillmere.previewPdf("/a.pdf"),
      "pdf_preview",
      { pdfPath: "/a.pdf" },
    ],
    [
      "previewPdf with a password",
      () => window.quillmere.previewPdf("/a.pdf", "pw"),
      "pdf_preview",
      { pdfPath: "/a.pdf", password: "pw" },
    ],
    [
      "answerPassword",
      () => window.quillmere.answerPassword(3, "pw"),
      "pdf_password",
      { requestId: 3, password: "pw" },
    ],
    [
      "answerPassword skipping",
      () => window.quillmere.answerPassword(4, null),
      "pdf_password",
      { requestId: 4, password: null },
    ],
    [
      "convert with a payload",
      () => window.quillmere.convert({ files: ["/a.pdf"] }),
      "pdf_convert",
      { payload: { files: ["/a.pdf"] } },
    ],
    ["convert without a payload", () => window.quillmere.convert(), "pdf_convert", { payload: {} }],
    ["cancel", () => window.quillmere.cancel(), "pdf_cancel", {}],
    [
      "showItemInFolder",
      () => window.quillmere.showItemInFolder("/o.txt"),
      "shell_show_item",
      { filePath: "/o.txt" },
    ],
    ["openPath", () => window.quillmere.openPath("/o"), "shell_open_path", { targetPath: "/o" }],
    ["bridge getAppState", () => window.vessaTrayBridge.getAppState(), "app_get_state", {}],
    [
      "bridge invoke without arguments",
      () => window.vessaTrayBridge.invoke("settings_get"),
      "settings_get",
      {},
    ],
    [
      "bridge invoke with null",
      () => window.vessaTrayBridge.invoke("settings_get", null),
      "settings_get",
      {},
    ],
  ];

  let p;
  before(async () => {
    p = await (await browser.open()).ready();
  });

  for (const [what, call, cmd, args] of cases) {
    it(`${what} sends ${cmd} with ${JSON.stringify(args)}`, async () => {
      const before = (await p.calls(cmd)).length;
      // Calls are not awaited: pdf_convert is held by the double like a running batch.
      await p.page.evaluate(`void (${call})()`);
      const calls = await p.calls(cmd);
      assert.equal(calls.length, before + 1);
      assert.deepEqual(calls.at(-1), args);
    });
  }

  it("passes results and rejections through unchanged", async () => {
    await p.script("pdf_preview", { value: { ok: true, text: " a ", pages: 0, extra: [1] } });
    await p.script("shell_show_item", { error: "No file manager" });
    const got = await p.page.evaluate(async () => {
      const preview = await window.quillmere.previewPdf("/a.pdf");
      const shown = await window.quillmere.showItemInFolder("/o.txt").then(
        () => "fulfilled",
        (err) => err,
      );
      return { preview, shown };
    });
    assert.deepEqual(got, {
      preview: { ok: true, text: " a ", pages: 0, extra: [1] },
      shown: "No file manager",
    });
  });
});

describe("facade getState", () => {
  const cases = [
    ["light", { colorScheme: "light" }, false],
    ["dark", { colorScheme: "dark" }, true],
    ["no matchMedia", { double: { noMatchMedia: true } }, false],
  ];
  for (const [what, options, dark] of cases) {
    it(`adds dark=${dark} (${what}), overwriting the native side's own`, async () => {
      const opts = {
        ...options,
        double: { ...options.double, state: { dark: "native", extra: 7 } },
      };
      const p = await browser.open(opts);
      const state = await p.page.evaluate(() => window.quillmere.getState());
      assert.equal(state.dark, dark);
      assert.equal(state.platform, "windows");
      assert.equal(state.version, "1.0.20");
      assert.equal(state.extra, 7);
      await p.close();
    });
  }
});

describe("events", () => {
  it("hand only the payload to the handler", async () => {
    const p = await (await browser.open()).ready();
    await p.page.evaluate(() => {
      window.seen = [];
      return window.vessaTrayBridge.listen("tray:action", (payload) => window.seen.push(payload));
    });
    await p.emit("tray:action", { id: "show" });
    await p.emit("tray:other", { id: "nope" });
    assert.deepEqual(await p.page.evaluate(() => window.seen), [{ id: "show" }]);
    await p.close();
  });

  it("onProgress returns an unsubscribe function at once that works once the shell answered", async () => {
    const p = await (await browser.open()).ready();
    await p.script("event:listen", { hold: true });
    const kinds = await p.page.evaluate(() => {
      window.got = [];
      window.off = window.quillmere.onProgress((payload) => window.got.push(payload));
      const kind = typeof window.off;
      window.off(); // before the shell delivered the unlisten function: ignored
      return kind;
    });
    assert.equal(kinds, "function");
    const listens = await p.calls("event:listen");
    await p.settle("event:listen", listens.length - 1, { value: null });
    await p.page.waitForFunction(() => window.__double.listenerCount("pdf:progress") === 2);
    await p.emit("pdf:progress", { pdfPath: "/x.pdf", status: "running" });
    assert.deepEqual(await p.page.evaluate(() => window.got), [
      { pdfPath: "/x.pdf", status: "running" },
    ]);
    await p.page.evaluate(() => window.off());
    await p.page.waitForFunction(() => window.__double.listenerCount("pdf:progress") === 1);
    await p.emit("pdf:progress", { pdfPath: "/x.pdf", status: "done" });
    assert.equal((await p.page.evaluate(() => window.got)).length, 1);
    await p.close();
  });

  it("onSettingsChanged returns the shell's promise of an unlisten function", async () => {
    const p = await (await browser.open()).ready();
    const kind = await p.page.evaluate(async () => {
      const pending = window.quillmere.onSettingsChanged(() => {});
      return [pending instanceof Promise, typeof (await pending)];
    });
    assert.deepEqual(kind, [true, "function"]);
    await p.close();
  });
});

describe("getPathForFile", () => {
  it("reads a non-empty string path and yields '' for anything else", async () => {
    const p = await (await browser.open()).ready();
    const got = await p.page.evaluate(() => {
      const get = window.quillmere.getPathForFile;
      const file = (path) => {
        const f = new File(["x"], "a.pdf");
        if (path !== undefined) Object.defineProperty(f, "path", { value: path });
        return f;
      };
      const throwing = new File(["x"], "b.pdf");
      Object.defineProperty(throwing, "path", {
        get() {
          throw new Error("no");
        },
      });
      return [
        get(file("/home/u/a.pdf")),
        get(file()),
        get(file("")),
        get(file(42)),
        get(null),
        get(undefined),
        get(throwing),
      ];
    });
    assert.deepEqual(got, ["/home/u/a.pdf", "", "", "", "", "", ""]);
    await p.close();
  });
});

describe("window controls", () => {
  it("bindWindowControls twice binds each button once; each action reaches the shell", async () => {
    const p = await browser.open(); // not waiting for the state: the page binds on its own later
    await p.ready();
    await p.page.evaluate(() => {
      window.vessaTrayBridge.bindWindowControls();
      window.vessaTrayBridge.bindWindowControls(document.querySelector(".titlebar"));
    });
    const bound = await p.page.$$eval("[data-window-action]", (els) =>
      els.map((e) => e.dataset.windowBound),
    );
    assert.deepEqual(bound, ["1", "1", "1"]);

    await p.click('[data-window-action="minimize"]');
    await p.waitForCalls("window:minimize", 1);
    await p.click('[data-window-action="maximize"]');
    await p.page.waitForFunction(() => window.__double.maximized === true);
    await p.click('[data-window-action="maximize"]');
    await p.page.waitForFunction(() => window.__double.maximized === false);
    await p.click('[data-window-action="close"]');
    await p.waitForCalls("window:close", 1);

    assert.equal((await p.calls("window:minimize")).length, 1);
    assert.equal((await p.calls("window:maximize")).length, 1);
    assert.equal((await p.calls("window:unmaximize")).length, 1);
    // Each toggle asks once; the page's restore state asks as well.
    assert.ok((await p.calls("window:is-maximized")).length >= 2);
    assert.equal((await p.calls("window:destroy")).length, 0);
    assert.deepEqual(await p.calls("window:close"), [{ label: "main" }]);
    assert.equal(await p.page.evaluate(() => window.__double.closedByPage.length), 0);
    await p.close();
  });

  it("a button with another word does nothing but still cancels the default action", async () => {
    const p = await (await browser.open()).ready();
    const prevented = await p.page.evaluate(() => {
      const link = document.createElement("a");
      link.href = "#elsewhere";
      link.dataset.windowAction = "fly";
      document.body.append(link);
      window.vessaTrayBridge.bindWindowControls(document.body);
      const event = new MouseEvent("click", { bubbles: true, cancelable: true });
      link.dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(prevented, true);
    // A bound action calls the shell synchronously inside the click handler: none was made.
    // (The page asks whether the window is maximised for its restore state; no other call.)
    const windowCalls = await p.page.evaluate(
      () =>
        window.__double.calls.filter(
          (c) => c.cmd.startsWith("window:") && c.cmd !== "window:is-maximized",
        ).length,
    );
    assert.equal(windowCalls, 0);
    assert.equal(await p.page.evaluate(() => location.hash), "");
    await p.close();
  });

  it("window actions fall back or resolve quietly", async () => {
    const p = await (await browser.open({ double: { noWindowApi: true } })).ready();
    const got = await p.page.evaluate(async () => {
      const b = window.vessaTrayBridge;
      let thrown = "";
      try {
        b.getCurrentWindow();
      } catch (err) {
        thrown = err.message;
      }
      return {
        thrown,
        close: await b.closeWindow(),
        hardClose: await b.closeCurrentWindow(),
        minimize: await b.minimizeWindow(),
        maximize: await b.toggleMaximizeWindow(),
        closedByPage: window.__double.closedByPage.length,
      };
    });
    assert.deepEqual(got, {
      thrown: "Vessa window API not available",
      close: undefined,
      hardClose: undefined,
      minimize: undefined,
      maximize: undefined,
      closedByPage: 2,
    });
    await p.close();
  });

  it("closeCurrentWindow destroys, and falls back to the page's close when refused", async () => {
    const p = await (await browser.open()).ready();
    await p.page.evaluate(() => window.vessaTrayBridge.closeCurrentWindow());
    assert.equal((await p.calls("window:destroy")).length, 1);
    assert.equal(await p.page.evaluate(() => window.__double.closedByPage.length), 1);
    await p.script("window:close", { error: "gone" });
    await p.page.evaluate(() => window.vessaTrayBridge.closeWindow());
    assert.equal(await p.page.evaluate(() => window.__double.closedByPage.length), 2);
    await p.close();
  });
});

describe("without the shell API", () => {
  it("commands reject and subscriptions throw with the shell message; the page shows it", async () => {
    const p = await browser.open({ double: { noApi: true } });
    const got = await p.page.evaluate(async () => {
      const rejected = await window.quillmere.pickPdfs().then(
        () => "fulfilled",
        (err) => err.message,
      );
      let thrown = "";
      try {
        window.vessaTrayBridge.listen("x", () => {});
      } catch (err) {
        thrown = err.message;
      }
      return { rejected, thrown };
    });
    const message = "Vessa API not available (enable withGlobalVessa)";
    assert.deepEqual(got, { rejected: message, thrown: message });
    const toast = await p.waitForToast(message);
    assert.equal(toast.error, true);
    // The page stays in its initial look: no state, no window wiring.
    assert.equal(await p.text("#queue"), "");
    assert.equal(await p.text("#out-label"), "");
    assert.equal(await p.page.$$eval("[data-window-bound]", (els) => els.length), 0);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  it("without the tray bridge there is no facade and the page stays inert", async () => {
    const page = await browser.context.newPage();
    const logs = [];
    page.on("console", (msg) => msg.type() === "error" && logs.push(msg.text()));
    await page.route("**/vendor/vessa-tray-bridge.js", (route) =>
      route.fulfill({ status: 200, contentType: "text/javascript", body: "" }),
    );
    await page.addInitScript(() => {
      window.__VESSA__ = { core: { invoke: () => Promise.resolve(null) } };
    });
    await page.goto(`${browser.origin}/index.html`);
    assert.deepEqual(logs, ["vessaTrayBridge missing — load vendor/vessa-tray-bridge.js first"]);
    assert.equal(await page.evaluate(() => typeof window.quillmere), "undefined");
    assert.equal(await page.textContent("#queue"), "");
    await page.close();
  });
});
