// The real executable as a tray tool: a stand-in notification area on the private session bus
// (a StatusNotifierWatcher that also drives the icon as a desktop does: Activate, the menu's
// GetLayout and Event "clicked"), openbox as the window manager where a test reads the window
// manager's state, and the settings file, the login entry and the X windows read directly.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeFixtures } from "../fixtures/make-pdfs.mjs";
import { AppProcess, EXE, privateHome, run, waitFor, xWindows } from "./app-harness.mjs";
import { loginEntry, settingsFile, TrayHost } from "./desktop-fakes.mjs";
import { hostGate } from "./host-gate.mjs";

const BUILD = path.dirname(EXE);
const X_GRAB = process.env.QUILLMERE_X_GRAB ?? path.join(BUILD, "quillmere_x_grab");
// Screenshots are kept here when the variable names a folder.
const SHOTS = process.env.QUILLMERE_SCREENSHOTS;

// Openbox as the window manager, for the window manager's view of the window (above, active).
async function startWindowManager() {
  // --replace: the window manager of an earlier test may still be letting go of the screen.
  const wm = spawn("openbox", ["--sm-disable", "--replace"], { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  let gone = null;
  for (const stream of [wm.stdout, wm.stderr]) {
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => (stderr += chunk));
  }
  const exited = new Promise((resolve) => wm.on("close", (code) => resolve((gone = { code }))));
  const check = () => run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]);
  await waitFor(
    async () => {
      if (gone) throw new Error(`openbox ended (${gone.code}): ${stderr}`);
      return /window id # 0x/.test((await check()).stdout);
    },
    { what: "openbox" },
  );
  return {
    stop: async () => {
      wm.kill();
      await exited;
    },
  };
}

// Keeps one client connected to the X server while this file runs: when its last client goes, the
// virtual X server resets and refuses the next one for a moment (between two apps, or an app and
// the window manager).
async function holdDisplay() {
  for (;;) {
    const spy = spawn("xprop", ["-root", "-spy", "_NET_SUPPORTED"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    let output = "";
    let gone = false;
    spy.stdout.setEncoding("utf8");
    spy.stdout.on("data", (chunk) => (output += chunk));
    const exited = new Promise((resolve) => spy.on("close", () => resolve((gone = true))));
    await waitFor(() => gone || output.length > 0, { what: "a connection to the X server" });
    if (!gone) {
      return async () => {
        spy.kill();
        await exited;
      };
    }
  }
}

let releaseDisplay;
before(async () => {
  releaseDisplay = await holdDisplay();
});
after(() => releaseDisplay?.());

async function mainWindow(app) {
  const windows = await xWindows(app.child.pid, "Quillmere");
  assert.equal(windows.length, 1, `one main window: ${JSON.stringify(windows)}`);
  return windows[0];
}

const waitShown = (app, shown = true) =>
  waitFor(async () => (await mainWindow(app)).mapState === (shown ? "IsViewable" : "IsUnMapped"), {
    what: shown ? "the window to be shown" : "the window to be hidden",
  });

async function netWmState(app) {
  const { id } = await mainWindow(app);
  return (await run("xprop", ["-id", id, "_NET_WM_STATE"])).stdout;
}

// Events the page receives, collected in the page.
async function collectEvents(page, name) {
  await page.evaluate(`(async () => {
    window.__seen = window.__seen || {};
    window.__seen[${JSON.stringify(name)}] = [];
    await window.__VESSA__.event.listen(${JSON.stringify(name)},
      (e) => window.__seen[${JSON.stringify(name)}].push(e.payload));
  })()`);
  return () => page.evaluate(`window.__seen[${JSON.stringify(name)}]`);
}

// Waits until the page-load hook has run (it puts the page-level opacity on the new document)
// and the event loop has handled what it queued: the start-up decisions are over then.
async function startUpSettled(page) {
  await waitFor(() => page.evaluate("document.documentElement.style.opacity === '1'"), {
    what: "the page-load hook",
  });
  await page.invoke("window:is-visible", { label: "main" });
}

const expectedMenu = (onTop, minimised) => [
  "Show Quillmere",
  "Hide Quillmere",
  "---",
  `Always on Top [${onTop ? "x" : " "}]`,
  `Start Minimised [${minimised ? "x" : " "}]`,
  "---",
  "Check for Updates",
  "Version 1.0.20 (off)",
  "Quit",
];
const menuText = async (host) => (await host.menu()).map((e) => e.text);

describe("the tray icon and its menu", () => {
  let wm;
  let host;
  let app;
  let page;

  before(async () => {
    wm = await startWindowManager();
    host = await TrayHost.start();
    app = await AppProcess.start();
    page = await app.page();
    await host.registered();
    await waitShown(app);
  });

  after(async () => {
    page?.close();
    await app?.stop();
    await host?.stop();
    await wm?.stop();
  });

  it("shows the window icon and the application name", async () => {
    const item = await host.call("item");
    assert.equal(item.tooltip, "Quillmere");
    assert.equal(item.status, "Active");
    assert.ok(item.iconSizes.includes("32x32"), JSON.stringify(item.iconSizes));
    // A left click (Activate) is the item's own: the desktop keeps the menu for the right click.
    assert.equal(item.itemIsMenu, false);
  });

  it("offers the menu read over D-Bus: labels, ticks and the disabled version", async () => {
    assert.deepEqual(await menuText(host), expectedMenu(false, false));
  });

  it("toggles Always on Top: file, event to the page, window above others, tick", async () => {
    const seen = await collectEvents(page, "settings:changed");
    const before = host.lines.length;
    await host.click("Always on Top");
    const file = () => fs.readFileSync(settingsFile(app.home), "utf8");
    await waitFor(() => file().includes('"alwaysOnTop": true'), {
      what: "the settings file to be rewritten",
    });
    await waitFor(async () => (await seen()).some((s) => s.alwaysOnTop === true), {
      what: "settings:changed in the page",
    });
    await waitFor(async () => (await netWmState(app)).includes("_NET_WM_STATE_ABOVE"), {
      what: "the window manager to keep the window above",
    });
    assert.deepEqual(await menuText(host), expectedMenu(true, false));
    // A desktop showing the menu is told that it changed.
    await waitFor(() => host.lines.slice(before).some((l) => l.event === "menu-changed"), {
      what: "the menu's change signal",
    });

    await host.click("Always on Top");
    await waitFor(async () => !(await netWmState(app)).includes("_NET_WM_STATE_ABOVE"), {
      what: "the window to be ordinary again",
    });
    assert.match(file(), /"alwaysOnTop": false/);
    assert.deepEqual(
      (await seen()).map((s) => s.alwaysOnTop),
      [true, false],
    );
    assert.deepEqual(await menuText(host), expectedMenu(false, false));
  });

  it("toggles Start Minimised: on writes the login entry, off removes it, shows", async () => {
    await host.click("Start Minimised");
    const entry = await waitFor(
      () => fs.existsSync(loginEntry(app.home)) && fs.readFileSync(loginEntry(app.home), "utf8"),
      { what: "the login entry" },
    );
    assert.match(entry, new RegExp(`^Exec="${fs.realpathSync(EXE)}"$`, "m"), entry);
    assert.match(fs.readFileSync(settingsFile(app.home), "utf8"), /"startMinimised": true/);
    assert.deepEqual(await menuText(host), expectedMenu(false, true));
    assert.equal((await mainWindow(app)).mapState, "IsViewable", "the window is left alone");

    await page.evaluate("window.__VESSA__.window.current().close()");
    await waitShown(app, false);
    await host.click("Start Minimised");
    await waitFor(() => !fs.existsSync(loginEntry(app.home)), { what: "the login entry to go" });
    await waitShown(app);
    assert.deepEqual(await menuText(host), expectedMenu(false, false));
  });

  it("hides on close and lives on; Activate and Show bring the window back", async () => {
    await page.evaluate("window.__VESSA__.window.current().close()");
    await waitShown(app, false);
    assert.equal(app.exitStatus, null);
    await host.call("activate");
    await waitShown(app);
    // Raised by being made briefly above the others, then ordinary again.
    assert.doesNotMatch(await netWmState(app), /_NET_WM_STATE_ABOVE/);
    await host.click("Hide Quillmere");
    await waitShown(app, false);
    await host.click("Show Quillmere");
    await waitShown(app);
  });
});

describe("a second launch", () => {
  let wm;
  let app;

  before(async () => {
    wm = await startWindowManager();
    // No notification area at all: the app runs, and launching it again is how the window is
    // reached. A minimised start shows the window all the same, as no tray icon could.
    app = await AppProcess.start({ args: ["--start-minimised"] });
    const page = await app.page();
    await startUpSettled(page);
    await waitShown(app);
    await page.evaluate("window.__VESSA__.window.current().minimize()");
    await waitShown(app, false);
    page.close();
  });

  after(async () => {
    await app?.stop();
    await wm?.stop();
  });

  it("ends with status 0 and the running instance shows and focuses its window", async () => {
    assert.equal((await mainWindow(app)).mapState, "IsUnMapped");
    const env = { ...process.env, ...app.home.env, QTWEBENGINE_DISABLE_SANDBOX: "1" };
    delete env.QTWEBENGINE_REMOTE_DEBUGGING;
    const second = await run(EXE, [], { env, timeout: 20000 });
    assert.equal(second.code, 0, second.stderr);
    await waitShown(app);
    const { id } = await mainWindow(app);
    const active = async () => {
      const { stdout } = await run("xprop", ["-root", "_NET_ACTIVE_WINDOW"]);
      return Number(/window id # (0x[0-9a-f]+)/i.exec(stdout)?.[1]);
    };
    await waitFor(async () => (await active()) === Number(id), {
      what: "the window to be focused",
    });
    assert.equal(app.exitStatus, null, "the first instance runs on");
    assert.equal(second.stdout, "");
  });
});

describe("a minimised start", () => {
  // The tray host and the app of one test; stopped by the test.
  async function launch(options) {
    const host = await TrayHost.start();
    const app = await AppProcess.start(options);
    return {
      host,
      app,
      stop: async () => {
        await app.stop();
        await host.stop();
      },
    };
  }

  it("keeps the window hidden with --start-minimised and leaves the login entry off", async () => {
    const { host, app, stop } = await launch({ args: ["--start-minimised"] });
    try {
      const page = await app.page();
      await startUpSettled(page);
      page.close();
      assert.equal((await mainWindow(app)).mapState, "IsUnMapped");
      assert.equal(fs.existsSync(loginEntry(app.home)), false);
      await host.registered();
      await host.call("activate");
      await waitShown(app);
    } finally {
      await stop();
    }
  });

  it("keeps the window hidden with startMinimised set and registers the login entry", async () => {
    const home = privateHome();
    fs.mkdirSync(path.dirname(settingsFile(home)), { recursive: true });
    fs.writeFileSync(settingsFile(home), '{"startMinimised": true}');
    const { host, app, stop } = await launch({ env: home.env });
    try {
      const page = await app.page();
      await startUpSettled(page);
      page.close();
      assert.equal((await mainWindow(app)).mapState, "IsUnMapped");
      assert.ok(fs.existsSync(loginEntry(home)), "start at login follows the setting");
      await host.registered();
      await host.click("Show Quillmere");
      await waitShown(app);
    } finally {
      await stop();
      home.remove();
    }
  });
});

describe("a translucent start without a compositor", () => {
  it("puts the stored opacity on the page once it has loaded", async () => {
    const home = privateHome();
    fs.mkdirSync(path.dirname(settingsFile(home)), { recursive: true });
    fs.writeFileSync(settingsFile(home), '{"opacity": 0.5}');
    const app = await AppProcess.start({ env: home.env });
    try {
      const page = await app.page();
      // Set during start-up before the page existed, and again on the loaded page.
      await waitFor(() => page.evaluate("document.documentElement.style.opacity === '0.5'"), {
        what: "the page-level opacity",
      });
      page.close();
    } finally {
      await app.stop();
      home.remove();
    }
  });
});

describe("a settings file that cannot be read", () => {
  it("ends the start with status 101 and one line on standard error", async () => {
    const home = privateHome();
    try {
      fs.mkdirSync(settingsFile(home), { recursive: true }); // a folder where the file belongs
      const env = { ...process.env, ...home.env, QTWEBENGINE_DISABLE_SANDBOX: "1" };
      const result = await run(EXE, [], { env, timeout: 20000 });
      assert.equal(result.code, 101);
      const lead = "error while running quillmere: cannot load the settings: ";
      assert.match(result.stderr, new RegExp(`^${lead}.*\\.json: not a regular file\n$`, "m"));
    } finally {
      home.remove();
    }
  });
});

describe("settings from the page", () => {
  let host;
  let app;
  let page;

  before(async () => {
    host = await TrayHost.start();
    app = await AppProcess.start();
    page = await app.page();
    await host.registered();
    await waitShown(app);
  });

  after(async () => {
    page?.close();
    await app?.stop();
    await host?.stop();
  });

  it("settings_set ticks the tray menu and applies always-on-top to the window", async () => {
    const set = await page.invoke("settings_set", {
      partial: { alwaysOnTop: true, startMinimised: true },
    });
    assert.equal(set.ok, true);
    assert.equal(set.value.alwaysOnTop, true);
    await waitFor(async () => (await menuText(host)).includes("Always on Top [x]"), {
      what: "the tick",
    });
    assert.deepEqual(await menuText(host), expectedMenu(true, true));
    assert.equal((await page.invoke("window:is-always-on-top", { label: "main" })).value, true);
    assert.ok(fs.existsSync(loginEntry(app.home)));
    assert.deepEqual((await page.invoke("settings_get", {})).value, set.value);

    await page.invoke("settings_set", { partial: { alwaysOnTop: false, startMinimised: false } });
    await waitFor(async () => (await menuText(host)).includes("Always on Top [ ]"), {
      what: "the tick to go",
    });
    assert.equal(fs.existsSync(loginEntry(app.home)), false);
  });

  it("makes the page translucent where no compositor runs; screenshots of both", async () => {
    const { id } = await mainWindow(app);
    const folder = SHOTS ?? fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-shots-"));
    fs.mkdirSync(folder, { recursive: true });
    const grab = async (name) => {
      const shot = await run(X_GRAB, [path.join(folder, name), id]);
      assert.equal(shot.code, 0, shot.stderr);
      return JSON.parse(shot.stdout);
    };
    try {
      const opaque = await grab("window-opacity-1.png");
      assert.equal(opaque.width, 720);

      await page.invoke("settings_set", { partial: { opacity: 0.5 } });
      assert.equal(await page.evaluate("document.documentElement.style.opacity"), "0.5");
      // The page blends with the web view's white: the window as shown gets lighter.
      const sum = (shot) => shot.mean.reduce((a, b) => a + b, 0);
      let last;
      await waitFor(
        async () => {
          last = await grab("window-opacity-0.5-page-level.png");
          return sum(last) > sum(opaque) + 3;
        },
        { timeout: 5000, what: "the translucent page on screen" },
      ).catch((error) => {
        throw new Error(`${error.message}: ${JSON.stringify([opaque.mean, last?.mean])}`);
      });
      // The window itself stays opaque: nothing asks the X server for window opacity.
      const props = await run("xprop", ["-id", id, "_NET_WM_WINDOW_OPACITY"]);
      assert.match(props.stdout, /not found|no such atom/);

      await page.invoke("settings_set", { partial: { opacity: 1 } });
      assert.equal(await page.evaluate("document.documentElement.style.opacity"), "1");
    } finally {
      if (!SHOTS) fs.rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe("quitting from the tray", () => {
  let fixtures;
  let out;

  before(() => {
    fixtures = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-quit-pdfs-"));
    makeFixtures(fixtures);
    out = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-quit-out-"));
  });

  after(() => {
    fs.rmSync(fixtures, { recursive: true, force: true });
    fs.rmSync(out, { recursive: true, force: true });
  });

  it("lets the current file finish, stops the PDF host and exits with status 0", async () => {
    // Every host is held before it renames a finished text into place, so that Quit comes while
    // the first file is in flight however slow the machine; only that file's gate is opened, once
    // the quit hook runs. A file of another lane held then is abandoned after the grace period.
    const gate = hostGate();
    const names = ["hold-write-a", "hold-write-b", "hold-write-c", "hold-write-d"];
    const files = names.map((n) => {
      const file = path.join(fixtures, `${n}.pdf`);
      fs.copyFileSync(path.join(fixtures, "many-pages.pdf"), file);
      return file;
    });
    const outDir = path.join(out, "finish");
    const host = await TrayHost.start();
    const app = await AppProcess.start({ env: gate.env });
    try {
      const page = await app.page();
      await host.registered();
      const payload = JSON.stringify({ files, outDir });
      await page.evaluate(`(async () => {
        window.__progress = [];
        await window.__VESSA__.event.listen("pdf:progress",
          (e) => window.__progress.push(e.payload));
        window.__VESSA__.core.invoke("pdf_convert", { payload: ${payload} });
        return true;
      })()`);
      // A file that fails instead (say its host did not start in time) ends the wait at once,
      // and the test with its message.
      const heldOrFailed = async () => {
        const failed = await page.evaluate("window.__progress.find((p) => p.status === 'error')");
        if (failed) return { failed };
        return fs.existsSync(outDir) && fs.readdirSync(outDir).some((n) => n.endsWith(".tmp"));
      };
      const first = await waitFor(heldOrFailed, {
        what: "the first file's text, held before it is put in place",
      });
      assert.equal(first.failed, undefined, JSON.stringify(first.failed));
      page.close();
      await host.click("Quit");
      // The quit hook runs on a thread of that name: Quit has come.
      const tasks = `/proc/${app.child.pid}/task`;
      const quitting = () =>
        fs
          .readdirSync(tasks)
          .some((t) => fs.readFileSync(`${tasks}/${t}/comm`, "utf8") === "before-quit\n");
      await waitFor(quitting, { what: "the quit hook to start" });
      gate.open(path.join(outDir, `${names[0]}.txt`));
      const status = await app.exited;
      assert.deepEqual(status, { code: 0, signal: null }, app.stderr);

      // The file being converted when Quit came was finished; the batch stopped after it.
      const written = fs.readdirSync(outDir).filter((n) => n.endsWith(".txt"));
      assert.deepEqual(written, [`${names[0]}.txt`]);
      assert.ok(fs.statSync(path.join(outDir, written[0])).size > 1000);
      for (const pid of gate.hosts()) {
        assert.throws(() => process.kill(pid, 0), { code: "ESRCH" }, `host ${pid} is gone`);
      }
    } finally {
      await app.stop();
      await host.stop();
      gate.remove();
    }
  });

  it("abandons a file that outlasts the grace period and keeps its lock until it ends", async () => {
    // The host is held just before it renames its finished text into place.
    const gate = hostGate();
    const pdf = path.join(fixtures, "hold-write.pdf");
    fs.copyFileSync(path.join(fixtures, "ten-pages.pdf"), pdf);
    const outDir = path.join(out, "held");
    const host = await TrayHost.start();
    const app = await AppProcess.start({ env: gate.env });
    let next;
    try {
      const page = await app.page();
      await host.registered();
      const payload = JSON.stringify({ files: [pdf], outDir });
      await page.evaluate(
        `window.__VESSA__.core.invoke("pdf_convert", { payload: ${payload} }); 1`,
      );
      const temporary = () =>
        fs.existsSync(outDir) && fs.readdirSync(outDir).some((n) => n.endsWith(".tmp"));
      await waitFor(temporary, { what: "the host to hold its finished text" });
      page.close();
      await host.click("Quit");
      // A launch meanwhile waits for this process to end and then becomes the running instance.
      const env = { ...app.home.env, ...gate.env };
      next = await AppProcess.start({ env });

      const status = await Promise.race([
        app.exited,
        // Only a bound for a hang: the grace period is 5 s, a busy machine may take longer.
        new Promise((resolve) => setTimeout(() => resolve("still running"), 60000)),
      ]);
      assert.deepEqual(status, { code: 0, signal: null }, app.stderr);
      assert.equal(fs.existsSync(path.join(outDir, "hold-write.txt")), false);
      for (const pid of gate.hosts()) {
        assert.throws(() => process.kill(pid, 0), { code: "ESRCH" }, `host ${pid} is gone`);
      }
      assert.equal(next.exitStatus, null, `the later launch runs: ${next.stderr}`);
      const nextPage = await next.page();
      nextPage.close();
      assert.equal(next.exitStatus, null);
    } finally {
      await next?.stop();
      await app.stop();
      await host.stop();
      gate.remove();
    }
  });

  it("ends at once when no PDF host runs", async () => {
    const host = await TrayHost.start();
    const app = await AppProcess.start();
    try {
      (await app.page()).close();
      await host.registered();
      const started = Date.now();
      await host.click("Quit");
      assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr);
      assert.ok(Date.now() - started < 5000, "no wait for a quit hook");
    } finally {
      await app.stop();
      await host.stop();
    }
  });
});
