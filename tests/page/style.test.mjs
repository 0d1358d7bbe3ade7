// The page's structure and look in Chromium: elements and texts, both palettes following the
// colour-scheme setting live, the 640 px breakpoint, one-line texts with an ellipsis, what can be
// selected, the drag region, and no CSS or DOM feature newer than the embedded engine.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { RENDERER, startBrowser } from "./page-harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

describe("structure", () => {
  let p;
  before(async () => {
    p = await (await browser.open()).ready();
  });
  after(async () => {
    await p.close();
  });

  it("has the document settings and loads styles and scripts in order", async () => {
    const doc = await p.page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]').content,
      csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
      title: document.title,
      styles: Array.from(document.querySelectorAll('link[rel="stylesheet"]'), (l) =>
        l.getAttribute("href"),
      ),
      imports: Array.from(document.styleSheets[0].cssRules, (r) => r.href),
      scripts: Array.from(document.scripts, (s) => s.getAttribute("src")),
      scriptsLast: document.body.lastElementChild.tagName,
    }));
    assert.deepEqual(doc, {
      lang: "en",
      charset: "UTF-8",
      viewport: "width=device-width, initial-scale=1.0",
      csp: "default-src 'self'; img-src 'self' file: data:; style-src 'self' 'unsafe-inline'; script-src 'self'",
      title: "Quillmere",
      styles: ["vendor/shared-styles/index.css", "styles.css"],
      imports: ["./tokens.css", "./base.css", "./window.css"],
      scripts: ["vendor/vessa-tray-bridge.js", "preload-bridge.js", "app.js"],
      scriptsLast: "SCRIPT",
    });
  });

  // [selector, tag, classes, text, extra attributes]
  const elements = [
    ["#app", "DIV", "app window-shell", null, {}],
    ["#app > header", "HEADER", "titlebar", null, {}],
    [".titlebar > .titlebar-drag > h1", "H1", "app-title", "Quillmere", {}],
    [".titlebar > .titlebar-actions > #btn-settings", "BUTTON", "text-btn", "Settings", {}],
    [".titlebar > .window-controls", "DIV", "window-controls", null, { "aria-label": "Window" }],
    [
      '.window-controls > [data-window-action="minimize"]',
      "BUTTON",
      "window-btn",
      "",
      { title: "Minimize", "aria-label": "Minimize" },
    ],
    [
      '.window-controls > [data-window-action="maximize"]',
      "BUTTON",
      "window-btn",
      "",
      { title: "Maximize", "aria-label": "Maximize" },
    ],
    [
      '.window-controls > [data-window-action="close"]',
      "BUTTON",
      "window-btn window-btn--close",
      "",
      { title: "Close", "aria-label": "Close" },
    ],
    ["#app > #workspace", "MAIN", "workspace drop-target", null, {}],
    ["#btn-add-files", "BUTTON", "text-btn", "Add PDFs…", {}],
    ["#btn-add-folder", "BUTTON", "text-btn", "Add folder…", {}],
    ["#btn-clear", "BUTTON", "text-btn", "Clear", { disabled: "" }],
    ["#btn-clear + .spacer + #btn-pick-out", "BUTTON", "text-btn", "Output…", {}],
    ["#btn-convert", "BUTTON", "text-btn primary", "Convert", { disabled: "" }],
    ["#btn-cancel", "BUTTON", "text-btn danger hidden", "Cancel", {}],
    ["#workspace > #out-label", "P", "meta", null, {}],
    ["#workspace > .split > section.panel:first-child #queue-label", "H2", "", "Queue", {}],
    [".split > section.panel:first-child > .panel-header + #queue", "DIV", "list", null, {}],
    [".split > section.panel:last-child > .panel-header > h2", "H2", "", "Preview", {}],
    [
      ".split > section.panel:last-child > .panel-header > #btn-reveal",
      "BUTTON",
      "text-btn",
      "Reveal",
      { disabled: "" },
    ],
    [
      ".split > section.panel:last-child > #preview",
      "PRE",
      "preview",
      "Select a PDF to preview extracted text.",
      {},
    ],
    [
      "#app > #workspace + #hint",
      "P",
      "hint",
      "Drop PDFs or a folder here. Text-layer extraction only - no OCR.",
      {},
    ],
    [
      "body > #settings-overlay",
      "DIV",
      "overlay hidden",
      null,
      { role: "dialog", "aria-modal": "true", "aria-labelledby": "settings-title" },
    ],
    ["#settings-overlay > .sheet", "DIV", "sheet compact", null, {}],
    [".sheet > .sheet-header > #settings-title", "H2", "", "Settings", {}],
    [".sheet > .sheet-header > #settings-close", "BUTTON", "text-btn", "Close", {}],
    [".sheet > .toggle-row:nth-of-type(1)", "LABEL", "toggle-row", "Always on top", {}],
    [".toggle-row #setting-aot", "INPUT", "", null, { type: "checkbox" }],
    [".sheet > .toggle-row:nth-of-type(2)", "LABEL", "toggle-row", "Start minimised", {}],
    [".toggle-row #setting-minimised", "INPUT", "", null, { type: "checkbox" }],
    [
      ".sheet > .toggle-row:nth-of-type(3)",
      "LABEL",
      "toggle-row",
      "Open output folder when done",
      {},
    ],
    [".toggle-row #setting-open-done", "INPUT", "", null, { type: "checkbox" }],
    [".sheet > .toggle-row:nth-of-type(5)", "LABEL", "toggle-row", "Include subfolders", {}],
    [".toggle-row #setting-subfolders", "INPUT", "", null, { type: "checkbox" }],
    [
      ".sheet > .field:nth-of-type(2) > label",
      "LABEL",
      "",
      "When a text file already exists",
      { for: "setting-existing" },
    ],
    [".field > #setting-existing", "SELECT", "", null, {}],
    [
      ".sheet > .field:nth-of-type(3) > label",
      "LABEL",
      "",
      "Transparency",
      { for: "setting-opacity" },
    ],
    [
      ".field > #setting-opacity",
      "INPUT",
      "",
      null,
      { type: "range", min: "0", max: "65", step: "1" },
    ],
    [".field > #setting-opacity + #setting-opacity-out", "OUTPUT", "", "6%", {}],
    [".sheet > #settings-meta", "P", "meta", null, {}],
    ["body > #toast", "DIV", "toast hidden", "", { role: "status" }],
  ];
  for (const [selector, tag, classes, text, attrs] of elements) {
    it(`${selector} is ${tag}.${classes.replace(/ /g, ".")}`, async () => {
      const got = await p.page.$eval(
        selector,
        (e, names) => ({
          tag: e.tagName,
          classes: e.className,
          text: e.textContent.trim(),
          attrs: Object.fromEntries(names.map((n) => [n, e.getAttribute(n)])),
        }),
        Object.keys(attrs),
      );
      assert.equal(got.tag, tag);
      assert.equal(got.classes, classes);
      if (text !== null) assert.equal(got.text, text);
      assert.deepEqual(got.attrs, attrs);
    });
  }

  it("draws the window icons", async () => {
    const icons = await p.page.$$eval(".window-btn svg", (svgs) =>
      svgs.map((s) => [s.getAttribute("viewBox"), s.querySelector("path").getAttribute("d")]),
    );
    assert.deepEqual(icons, [
      ["0 0 10 10", "M1 5h8v1H1z"],
      ["0 0 10 10", "M1.5 1.5h7v7h-7zm1 1v5h5v-5z"],
      [
        "0 0 10 10",
        "M1.2 2.1 2.1 1.2 5 4.1 7.9 1.2 8.8 2.1 5.9 5l2.9 2.9-.9.9L5 5.9 2.1 8.8l-.9-.9L4.1 5z",
      ],
    ]);
  });
});

describe("palettes", () => {
  const tokens = {
    light: {
      "--bg": "#f4f5f7",
      "--bg-elevated": "#ffffff",
      "--bg-button": "#ebedf0",
      "--bg-button-hover": "#e2e5e9",
      "--border": "rgba(0, 0, 0, 0.08)",
      "--text": "#0f1011",
      "--text-secondary": "#6b6f76",
      "--accent": "#0078d4",
      "--accent-muted": "rgba(0, 120, 212, 0.14)",
      "--danger": "#eb5757",
      "--success": "#27a644",
      "--shadow":
        "0 0 0 1px rgba(0, 0, 0, 0.04), 0 1px 2px rgba(0, 0, 0, 0.04), 0 8px 24px rgba(0, 0, 0, 0.08)",
      "--ring": "0 0 0 2px #f4f5f7, 0 0 0 4px rgba(0, 120, 212, 0.45)",
    },
    dark: {
      "--bg": "#0f1011",
      "--bg-elevated": "#191a1d",
      "--bg-button": "#23252a",
      "--bg-button-hover": "#2c2e34",
      "--border": "rgba(255, 255, 255, 0.08)",
      "--text": "#f7f8f8",
      "--text-secondary": "#8a8f98",
      "--accent": "#4cc2ff",
      "--accent-muted": "rgba(76, 194, 255, 0.16)",
      "--danger": "#f2555a",
      "--success": "#4cb782",
      "--shadow":
        "0 0 0 1px rgba(255, 255, 255, 0.04), 0 1px 2px rgba(0, 0, 0, 0.35), 0 12px 32px rgba(0, 0, 0, 0.5)",
      "--ring": "0 0 0 2px #0f1011, 0 0 0 4px rgba(76, 194, 255, 0.5)",
    },
  };
  const fixed = {
    "--radius": "6px",
    "--font": '"Segoe UI Variable", "Segoe UI", system-ui, sans-serif',
    "--titlebar-h": "28px",
    "--window-radius": "10px",
    "--window-control-size": "28px",
    "--ease-out": "cubic-bezier(0.16, 1, 0.3, 1)",
    "--duration": "140ms",
  };
  // Mixes written out per palette: [token, colour token, alpha] over transparent ...
  const alphaMixes = [
    ["--accent-10", "--accent", 0.1],
    ["--accent-14", "--accent", 0.14],
    ["--accent-18", "--accent", 0.18],
    ["--accent-24", "--accent", 0.24],
    ["--accent-28", "--accent", 0.28],
    ["--danger-12", "--danger", 0.12],
    ["--danger-14", "--danger", 0.14],
    ["--danger-24", "--danger", 0.24],
    ["--success-14", "--success", 0.14],
    ["--text-8", "--text", 0.08],
    ["--text-12", "--text", 0.12],
    ["--text-20", "--text", 0.2],
    ["--text-secondary-12", "--text-secondary", 0.12],
    ["--text-secondary-55", "--text-secondary", 0.55],
  ];
  // ... and [token, first colour, its share, second colour] of two opaque colours.
  const opaqueMixes = [
    ["--bg-preview", "--bg", 0.7, "--bg-elevated"],
    ["--danger-pressed", "--danger", 0.85, "#000000"],
  ];

  const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
  const read = (page, names) =>
    page.evaluate(
      (list) =>
        Object.fromEntries(
          list.map((n) => [
            n,
            getComputedStyle(document.documentElement)
              .getPropertyValue(n)
              .replace(/\s+/g, " ")
              .trim(),
          ]),
        ),
      names,
    );

  let p;
  before(async () => {
    p = await (await browser.open({ colorScheme: "light" })).ready();
    await p.page.evaluate(() => {
      window.sameDocument = true;
    });
  });
  after(async () => {
    await p.close();
  });

  for (const scheme of ["light", "dark", "light"]) {
    it(`${scheme}: every token, switched live without a reload`, async () => {
      await p.page.emulateMedia({ colorScheme: scheme });
      const names = [
        ...Object.keys(tokens[scheme]),
        ...Object.keys(fixed),
        ...alphaMixes.flat(),
        ...opaqueMixes.flat(),
      ].filter((n) => typeof n === "string" && n.startsWith("--"));
      const got = await read(p.page, names);
      for (const [name, value] of Object.entries({ ...tokens[scheme], ...fixed }))
        assert.equal(got[name], value, name);
      for (const [name, base, alpha] of alphaMixes) {
        assert.equal(got[name], `rgba(${hex(got[base]).join(", ")}, ${alpha})`, name);
      }
      for (const [name, first, share, second] of opaqueMixes) {
        const a = hex(got[first]);
        const b = hex(second.startsWith("--") ? got[second] : second);
        const want = a.map((v, i) => Math.round(v * share + b[i] * (1 - share)));
        const have = hex(got[name]);
        have.forEach((v, i) =>
          assert.ok(Math.abs(v - want[i]) <= 1, `${name}: ${got[name]} is not ${want}`),
        );
      }
      assert.equal(await p.page.evaluate(() => window.sameDocument), true);
      // The styles use the palette: a few resolved colours, once the buttons' colour
      // transitions have run.
      await p.page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
      const resolved = await p.page.evaluate(() => ({
        body: getComputedStyle(document.body).backgroundColor,
        panel: getComputedStyle(document.querySelector(".panel")).backgroundColor,
        text: getComputedStyle(document.querySelector("#preview")).color,
        convert: getComputedStyle(document.querySelector("#btn-convert")).color,
      }));
      const rgb = (name) => `rgb(${hex(tokens[scheme][name]).join(", ")})`;
      assert.deepEqual(resolved, {
        body: rgb("--bg"),
        panel: rgb("--bg-elevated"),
        text: rgb("--text"),
        convert: rgb("--accent"),
      });
    });
  }

  it("the body's dark class follows the state's dark flag and changes nothing", async () => {
    const q = await (await browser.open({ colorScheme: "dark" })).ready();
    assert.equal(await q.page.evaluate(() => document.body.classList.contains("dark")), true);
    const before = await q.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await q.page.evaluate(() => document.body.classList.remove("dark", "platform-windows"));
    assert.equal(
      await q.page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      before,
    );
    await q.close();
  });
});

describe("layout", () => {
  const panels = (page) =>
    page.$$eval(".split > .panel", (els) => els.map((e) => e.getBoundingClientRect().toJSON()));

  // [window width, stacked]
  const widths = [
    [720, false],
    [641, false],
    [640, true],
    [560, true],
    [420, true],
  ];
  let p;
  before(async () => {
    p = await (await browser.open()).ready();
  });

  for (const [width, stacked] of widths) {
    it(`${width} px wide: ${stacked ? "queue above preview (0.45 : 0.55)" : "side by side (0.95 : 1.05)"}`, async () => {
      await p.page.setViewportSize({ width, height: 480 });
      const [queue, preview] = await panels(p.page);
      if (stacked) {
        assert.equal(queue.left, preview.left);
        assert.equal(queue.width, preview.width);
        assert.ok(queue.bottom <= preview.top, "queue above preview");
        assert.ok(
          Math.abs(queue.height / preview.height - 0.45 / 0.55) < 0.02,
          `${queue.height} : ${preview.height}`,
        );
      } else {
        assert.equal(queue.top, preview.top);
        assert.ok(queue.right <= preview.left, "queue left of preview");
        assert.ok(
          Math.abs(queue.width / preview.width - 0.95 / 1.05) < 0.02,
          `${queue.width} : ${preview.width}`,
        );
      }
      // Nothing spills out of the window, and the toolbar stays inside it however it wraps.
      const overflow = await p.page.evaluate(() => ({
        x: document.documentElement.scrollWidth - innerWidth,
        y: document.documentElement.scrollHeight - innerHeight,
        hint: document.getElementById("hint").getBoundingClientRect().bottom <= innerHeight,
        toolbar: Array.from(document.querySelectorAll(".toolbar > *")).every(
          (e) => e.getBoundingClientRect().right <= innerWidth,
        ),
      }));
      assert.deepEqual(overflow, { x: 0, y: 0, hint: true, toolbar: true });
      if (!stacked) {
        const bottoms = await p.page.$$eval(".panel-header", (els) =>
          els.map((e) => e.getBoundingClientRect().bottom),
        );
        assert.equal(bottoms[0], bottoms[1], "both panel headers line up");
      }
    });
  }

  it("cuts long names, paths and messages on one line with an ellipsis", async () => {
    await p.page.setViewportSize({ width: 560, height: 480 });
    const long = "/home/someone/Documents/" + "a-very-long-folder-name/".repeat(6);
    const name = "an extremely long file name that goes on and on ".repeat(4) + "until the end.pdf";
    await p.script("dialog_pick_folder", { value: long });
    await p.script("pdf_preview", { value: { ok: false, error: "x".repeat(400) } });
    await p.addThroughPicker([long + name]);
    await p.waitForRows(1);
    await p.click("#btn-pick-out");
    await p.waitForToast("Output folder updated");
    await p.emit("pdf:progress", { pdfPath: long + name, status: "error", error: "e".repeat(300) });
    // A message far wider than the window.
    await p.script("dialog_pick_folder", { value: "/f" });
    await p.script("pdf_collect", {
      value: { ok: false, error: "Could not read folder: " + "z".repeat(300) },
    });
    await p.click("#btn-add-folder");
    await p.waitForToast("Could not read folder: " + "z".repeat(300));
    const cut = await p.page.evaluate(() =>
      ["#queue .row-title", "#queue .row-meta", "#out-label", "#toast", ".app-title"].map((sel) => {
        const e = document.querySelector(sel);
        const s = getComputedStyle(e);
        const r = e.getBoundingClientRect();
        return {
          sel,
          oneLine:
            s.whiteSpace === "nowrap" && s.textOverflow === "ellipsis" && s.overflow === "hidden",
          inside: r.left >= 0 && r.right <= innerWidth,
          cut: sel === ".app-title" || e.scrollWidth > e.clientWidth,
        };
      }),
    );
    for (const c of cut)
      assert.deepEqual(c, { sel: c.sel, oneLine: true, inside: true, cut: true });
    const toast = await p.page.$eval("#toast", (e) => e.getBoundingClientRect().width);
    assert.ok(toast <= 560 - 24, `toast ${toast} px wide`);
    // The preview wraps instead: long words break, nothing scrolls sideways.
    const preview = await p.page.$eval("#preview", (e) => [
      e.scrollWidth <= e.clientWidth,
      getComputedStyle(e).whiteSpace,
    ]);
    assert.deepEqual(preview, [true, "pre-wrap"]);
    await p.close();
  });
});

describe("components", () => {
  let p;
  before(async () => {
    p = await (await browser.open()).ready();
    await p.addThroughPicker(["/x/a.pdf"]);
    await p.waitForRows(1);
    // Enabling Clear and Convert fades them in (opacity transition): let that end.
    await p.page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
  });
  after(async () => {
    await p.close();
  });

  // [selector, { property: computed value }]
  const styles = [
    ["html", { overflow: "hidden", opacity: "1" }],
    ["body", { overflow: "hidden", opacity: "1", margin: "0px" }],
    [
      "#app",
      {
        display: "flex",
        flexDirection: "column",
        borderRadius: "10px",
        padding: "2px 6px 6px",
        rowGap: "4px",
        overflow: "hidden",
        opacity: "1",
      },
    ],
    [
      ".titlebar",
      { height: "28px", display: "flex", alignItems: "center", columnGap: "6px", flexShrink: "0" },
    ],
    [".app-title", { fontSize: "11px", fontWeight: "600", opacity: "0.85", whiteSpace: "nowrap" }],
    [
      ".window-btn",
      {
        width: "28px",
        height: "28px",
        borderRadius: "0px",
        cursor: "default",
        backgroundColor: "rgba(0, 0, 0, 0)",
      },
    ],
    [".window-btn svg", { width: "10px", height: "10px", pointerEvents: "none" }],
    [
      "#btn-settings",
      {
        height: "22px",
        fontSize: "10px",
        fontWeight: "650",
        borderRadius: "6px",
        padding: "0px 10px",
        flexShrink: "0",
      },
    ],
    ["#btn-clear", { opacity: "1" }],
    ["#btn-reveal", { opacity: "0.45", cursor: "default" }],
    [".toolbar", { display: "flex", flexWrap: "wrap", alignItems: "center", columnGap: "4px" }],
    [".spacer", { flexGrow: "1", minWidth: "4px" }],
    ["#out-label", { fontSize: "9px" }],
    ["#hint", { fontSize: "10px", textAlign: "center" }],
    [
      ".panel",
      { display: "flex", flexDirection: "column", borderRadius: "6px", overflow: "hidden" },
    ],
    [".panel-header", { justifyContent: "space-between", padding: "5px 8px" }],
    [".panel-header h2", { fontSize: "10px", fontWeight: "650" }],
    ["#queue", { overflow: "auto" }],
    [
      ".row",
      {
        display: "flex",
        alignItems: "flex-start",
        columnGap: "8px",
        padding: "4px 8px",
        textAlign: "left",
        cursor: "pointer",
      },
    ],
    [".row-title", { fontSize: "11px", fontWeight: "650" }],
    [".row-meta", { fontSize: "9px", marginTop: "1px" }],
    [
      ".badge",
      {
        fontSize: "10px",
        fontWeight: "600",
        padding: "2px 7px",
        flexShrink: "0",
        fontVariantNumeric: "tabular-nums",
      },
    ],
    [
      "#preview",
      {
        fontSize: "10px",
        padding: "6px 8px",
        margin: "0px",
        overflow: "auto",
        whiteSpace: "pre-wrap",
      },
    ],
    ["#settings-overlay", { display: "none" }],
    ["#btn-cancel", { display: "none" }],
    [
      ".sheet",
      {
        maxWidth: "380px",
        borderRadius: "10px",
        padding: "10px 12px 12px",
        animationName: "rise",
        animationDuration: "0.16s",
      },
    ],
    [".toggle-row input", { width: "16px", height: "16px" }],
    [
      "#toast",
      {
        position: "fixed",
        bottom: "18px",
        zIndex: "30",
        borderRadius: "999px",
        padding: "6px 12px",
      },
    ],
  ];
  for (const [selector, want] of styles) {
    it(`${selector} ${JSON.stringify(want)}`, async () => {
      const got = await p.page.$eval(
        selector,
        (e, props) => Object.fromEntries(props.map((k) => [k, getComputedStyle(e)[k]])),
        Object.keys(want),
      );
      assert.deepEqual(got, want);
    });
  }

  it("the overlay, once open, covers the window above the page and places the sheet at the bottom", async () => {
    await p.click("#btn-settings");
    // Measured once the sheet's entry animation (rise) has finished.
    const animations = await p.page.evaluate(() =>
      Promise.all(
        document
          .querySelector(".sheet")
          .getAnimations()
          .map((a) => a.finished.then(() => a.animationName)),
      ),
    );
    assert.deepEqual(animations, ["rise"]);
    const got = await p.page.evaluate(() => {
      const o = document.getElementById("settings-overlay");
      const s = getComputedStyle(o);
      const sheet = o.querySelector(".sheet").getBoundingClientRect();
      return {
        position: s.position,
        zIndex: s.zIndex,
        padding: s.padding,
        background: s.backgroundColor,
        blur: s.backdropFilter,
        sheetBottom: Math.round(innerHeight - sheet.bottom),
        centred: Math.abs(sheet.left - (innerWidth - sheet.right)) <= 1,
      };
    });
    assert.deepEqual(got, {
      position: "fixed",
      zIndex: "20",
      padding: "12px",
      background: "rgba(0, 0, 0, 0.35)",
      blur: "blur(2px)",
      sheetBottom: 12,
      centred: true,
    });
    await p.click("#settings-close");
  });

  it("the drag region is the title text; the buttons are outside it", async () => {
    const regions = await p.page.evaluate(() =>
      [".titlebar-drag", ".titlebar-actions", ".window-controls"].map(
        (sel) => getComputedStyle(document.querySelector(sel)).webkitAppRegion,
      ),
    );
    assert.deepEqual(regions, ["drag", "no-drag", "no-drag"]);
  });

  it("only the preview's text can be selected", async () => {
    await p.waitForText("#preview", "Text of /x/a.pdf");
    const select = (selector) =>
      p.page.evaluate(async (sel) => {
        getSelection().removeAllRanges();
        return getComputedStyle(document.querySelector(sel)).userSelect;
      }, selector);
    const tripleClick = async (selector) => {
      await p.page.click(selector, { clickCount: 3 });
      return p.page.evaluate(() => getSelection().toString().trim());
    };
    for (const sel of [".app-title", "#queue .row", "#out-label", "#hint", "#queue-label"]) {
      assert.equal(await select(sel), "none", sel);
      assert.equal(await tripleClick(sel), "", sel);
    }
    assert.equal(await select("#preview"), "text");
    assert.equal(await tripleClick("#preview"), "Text of /x/a.pdf");
  });

  it("a drag over the workspace draws the dashed accent outline inside its edge", async () => {
    const got = await p.page.evaluate(() => {
      const ws = document.getElementById("workspace");
      ws.dispatchEvent(
        new DragEvent("dragenter", {
          bubbles: true,
          cancelable: true,
          dataTransfer: new DataTransfer(),
        }),
      );
      const s = getComputedStyle(ws);
      const out = [s.outlineStyle, s.outlineWidth, s.outlineOffset, s.outlineColor];
      ws.dispatchEvent(
        new DragEvent("dragleave", {
          bubbles: true,
          cancelable: true,
          dataTransfer: new DataTransfer(),
        }),
      );
      return out;
    });
    assert.deepEqual(got, ["dashed", "2px", "-2px", "rgb(0, 120, 212)"]);
  });
});

describe("engine", () => {
  // The embedded engine is Chromium 102: none of these may appear in the page files.
  const newer = [
    [/color-mix\(/, "color-mix()"],
    [/:has\(/, ":has()"],
    [/checkVisibility/, "checkVisibility"],
    [/@container/, "container queries"],
    [/@layer/, "cascade layers"],
  ];
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else files.push(full);
    }
  };
  walk(RENDERER);

  for (const file of files) {
    const rel = path.relative(RENDERER, file);
    it(`${rel} uses nothing newer than Chromium 102`, () => {
      // Comments may name what is avoided.
      const text = fs
        .readFileSync(file, "utf8")
        .replace(/\/\*[\s\S]*?\*\//g, "")
        .replace(/^\s*\/\/.*$/gm, "");
      for (const [pattern, what] of newer) assert.doesNotMatch(text, pattern, `${what} in ${rel}`);
      if (rel.endsWith(".css")) {
        // No nesting: no rule block opens inside a style rule (only inside @media/@keyframes).
        const stack = [];
        const plain = text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/"[^"]*"/g, '""');
        let start = 0;
        for (let i = 0; i < plain.length; i++) {
          if (plain[i] === "{") {
            const prelude = plain.slice(start, i).trim();
            assert.ok(
              !stack.some((outer) => !outer.startsWith("@")) ||
                stack.at(-1).startsWith("@keyframes"),
              `nested rule "${prelude}" in ${rel}`,
            );
            stack.push(prelude);
            start = i + 1;
          } else if (plain[i] === "}") {
            stack.pop();
            start = i + 1;
          } else if (plain[i] === ";") {
            start = i + 1;
          }
        }
      }
    });
  }
});
