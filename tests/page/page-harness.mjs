// Shared by the page tests: serves app/renderer over a loopback HTTP server, starts Debian's
// Chromium through playwright-core with a fresh profile, and opens the page with the shell
// double (vessa-double.mjs) installed before any page script runs.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installDouble } from "./vessa-double.mjs";

// playwright-core never downloads a browser by itself; make sure nothing in it tries.
process.env.PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD = "1";

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
// QUILLMERE_RENDERER serves another copy of the page files (the render benchmark compares two).
export const RENDERER = process.env.QUILLMERE_RENDERER
  ? path.resolve(process.env.QUILLMERE_RENDERER)
  : path.join(REPO, "app", "renderer");
export const CHROMIUM = process.env.QUILLMERE_CHROMIUM ?? "/usr/bin/chromium";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

// Serves the page files read-only; anything outside app/renderer is a 404.
function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const rel = decodeURIComponent(url.pathname === "/" ? "/index.html" : url.pathname);
    const file = path.resolve(RENDERER, "." + rel);
    if (
      !file.startsWith(RENDERER + path.sep) ||
      !fs.existsSync(file) ||
      !fs.statSync(file).isFile()
    ) {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
      return;
    }
    res.writeHead(200, {
      "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream",
      "Cache-Control": "no-store",
    });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

// One browser for the calling test file, started before its tests and closed after them. Returns
// withPage(options, fn): opens a ready page, runs `fn` with its driver, checks that the page
// threw nothing uncaught, and closes it.
export function pagesOfOneBrowser() {
  let browser;
  before(async () => {
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  return async function withPage(options, fn) {
    const p = await browser.open(options);
    try {
      await p.ready();
      await fn(p);
      assert.deepEqual(p.errors, [], "uncaught page errors");
    } finally {
      await p.close();
    }
  };
}

// One browser and one server per test file; call `close()` in `after`.
export async function startBrowser() {
  const server = await startServer();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-page-"));
  const launch = chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: 720, height: 480 },
    timeout: 30000,
  });
  const context = await launch.catch((error) => {
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
    throw error;
  });
  context.setDefaultTimeout(5000);
  for (const page of context.pages()) await page.close();

  // One tab serves every open() that needs no clock: a navigation is much cheaper than a tab.
  let shared = null;
  let sharedDriver = null;
  const url = (options) =>
    `${origin}/index.html?double=${encodeURIComponent(JSON.stringify(options.double ?? {}))}`;

  async function prepare(page, options) {
    await page.setViewportSize(options.viewport ?? { width: 720, height: 480 });
    await page.emulateMedia({ colorScheme: options.colorScheme ?? "light" });
  }

  return {
    origin,
    context,
    // Opens the page with the double; options: double (for installDouble), viewport,
    // colorScheme, clock (a fake clock: the page gets a tab of its own).
    async open(options = {}) {
      if (options.clock) {
        const page = await context.newPage();
        const driver = new PageDriver(page, true);
        page.on("pageerror", (error) => driver.errors.push(error.message));
        await prepare(page, options);
        await page.clock.install();
        await page.addInitScript(installDouble);
        await page.goto(url(options));
        return driver;
      }
      if (!shared) {
        shared = await context.newPage();
        shared.on("pageerror", (error) => sharedDriver?.errors.push(error.message));
        await shared.addInitScript(installDouble);
      }
      sharedDriver = new PageDriver(shared, false);
      await prepare(shared, options);
      await shared.goto(url(options));
      return sharedDriver;
    },
    async close() {
      await context.close();
      await new Promise((resolve) => server.close(resolve));
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Thin helpers over one page and its double.
export class PageDriver {
  constructor(page, own) {
    this.page = page;
    this.own = own;
    this.errors = [];
  }

  // Done with this page: a tab of its own is closed, the shared tab is left for the next open.
  async close() {
    if (this.own) await this.page.close();
  }

  // Waits until the page has asked for its state and that answer has been applied.
  async ready() {
    await this.page.waitForFunction(() => document.body.className.includes("platform-"));
    return this;
  }

  calls(cmd) {
    return this.page.evaluate(
      (name) => window.__double.calls.filter((c) => c.cmd === name).map((c) => c.args),
      cmd,
    );
  }

  async waitForCalls(cmd, count) {
    await this.page.waitForFunction(
      ([name, n]) => window.__double.calls.filter((c) => c.cmd === name).length >= n,
      [cmd, count],
    );
    return this.calls(cmd);
  }

  script(cmd, ...plans) {
    return this.page.evaluate(
      ([name, list]) => window.__double.script(name, ...list),
      [cmd, plans],
    );
  }

  settle(cmd, n, plan) {
    return this.page.evaluate(([name, i, p]) => window.__double.settle(name, i, p), [cmd, n, plan]);
  }

  emit(event, payload) {
    return this.page.evaluate(([name, p]) => window.__double.emit(name, p), [event, payload]);
  }

  drop(entries, selector = "#workspace") {
    return this.page.evaluate(
      ([sel, list]) => window.__double.drop(sel, list),
      [selector, entries],
    );
  }

  // Lets every answer and handler already queued in the page run (one task turn).
  flush() {
    return this.page.evaluate(() => new Promise((resolve) => window.__flush(resolve)));
  }

  click(selector) {
    return this.page.click(selector);
  }

  visible(selector) {
    return this.page.$eval(selector, (node) => !node.classList.contains("hidden"));
  }

  text(selector) {
    return this.page.textContent(selector);
  }

  // The queue as the user sees it: one { title, meta, badge, badgeClass, active } per row.
  rows() {
    return this.page.$$eval("#queue .row", (rows) =>
      rows.map((row) => {
        const badge = row.querySelector(".badge");
        return {
          title: row.querySelector(".row-title").textContent,
          meta: row.querySelector(".row-meta").textContent,
          badge: badge.textContent,
          badgeClass: Array.from(badge.classList)
            .filter((c) => c !== "badge")
            .join(" "),
          active: row.classList.contains("active"),
          hover: row.title,
        };
      }),
    );
  }

  // The toast's text, whether it is an error toast, and whether it is shown.
  toast() {
    return this.page.$eval("#toast", (t) => ({
      text: t.textContent,
      error: t.classList.contains("error"),
      shown: !t.classList.contains("hidden"),
    }));
  }

  // The end summary of a batch: its title, counts line, listed files and which buttons show.
  summary() {
    return this.page.evaluate(() => {
      const s = document.getElementById("summary");
      const shown = (id) => !document.getElementById(id).classList.contains("hidden");
      return {
        shown: !s.classList.contains("hidden"),
        title: document.getElementById("summary-title").textContent,
        counts: document.getElementById("summary-counts").textContent,
        items: [...s.querySelectorAll(".summary-item")].map((li) => ({
          name: li.querySelector(".summary-name").textContent,
          badge: li.querySelector(".badge").textContent,
          message: li.querySelector(".summary-message").textContent,
        })),
        retry: shown("btn-retry"),
        openOut: shown("btn-open-out"),
      };
    });
  }

  async waitForSummary(title) {
    await this.page.waitForFunction(
      (want) =>
        !document.getElementById("summary").classList.contains("hidden") &&
        document.getElementById("summary-title").textContent === want,
      title,
    );
    return this.summary();
  }

  async waitForToast(text) {
    await this.page.waitForFunction((want) => {
      const t = document.getElementById("toast");
      return !t.classList.contains("hidden") && t.textContent === want;
    }, text);
    return this.toast();
  }

  async waitForText(selector, text) {
    await this.page.waitForFunction(
      ([sel, want]) => document.querySelector(sel)?.textContent === want,
      [selector, text],
    );
  }

  async waitForRows(count) {
    await this.page.waitForFunction(
      (n) => document.querySelectorAll("#queue .row").length === n,
      count,
    );
    return this.rows();
  }

  // Which of the controls are disabled or hidden, by id.
  controls() {
    return this.page.evaluate(() => {
      const ids = [
        "btn-add-files",
        "btn-add-folder",
        "btn-clear",
        "btn-pick-out",
        "btn-convert",
        "btn-reveal",
      ];
      const out = {};
      for (const id of ids) out[id] = document.getElementById(id).disabled ? "disabled" : "enabled";
      out["btn-cancel"] = document.getElementById("btn-cancel").classList.contains("hidden")
        ? "hidden"
        : "shown";
      out.queueLabel = document.getElementById("queue-label").textContent;
      return out;
    });
  }

  // Adds `paths` through the Add PDFs… picker and waits for the answer to be rendered.
  async addThroughPicker(paths) {
    const before = (await this.calls("dialog_pick_pdfs")).length;
    await this.script("dialog_pick_pdfs", { value: paths });
    await this.click("#btn-add-files");
    await this.waitForCalls("dialog_pick_pdfs", before + 1);
  }
}
