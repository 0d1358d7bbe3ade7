// The settings sheet in Chromium against the shell double: percent and opacity, changes sent
// only on release, the switches, opening and closing, and changes made elsewhere.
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

const slider = (p) =>
  p.page.$eval("#setting-opacity", (e) => [
    e.value,
    document.getElementById("setting-opacity-out").textContent,
  ]);
const checks = (p) =>
  p.page.evaluate(() =>
    ["setting-aot", "setting-minimised", "setting-open-done"].map(
      (id) => document.getElementById(id).checked,
    ),
  );
const isOpen = (p) => p.page.$eval("#settings-overlay", (e) => !e.classList.contains("hidden"));

describe("transparency", () => {
  let p;
  before(async () => {
    p = await (await browser.open()).ready();
    await p.click("#btn-settings");
  });
  after(async () => {
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  // [opacity received, percent shown]
  const shown = [
    [0.94, "6"],
    [1, "0"],
    [0.35, "65"],
    [0.2, "65"],
    [null, "6"],
    [0, "6"],
    [1.5, "0"],
    [0.935, "7"],
    [0.5, "50"],
    ["0.7", "30"],
    ["much", "6"],
    [true, "6"],
  ];
  for (const [opacity, percent] of shown) {
    it(`opacity ${JSON.stringify(opacity)} shows ${percent} %`, async () => {
      await p.emit("settings:changed", { opacity });
      assert.deepEqual(await slider(p), [percent, `${percent}%`]);
    });
  }

  // [slider value at release, opacity sent]
  const sent = [
    [65, 0.35],
    [0, 1],
    [6, 0.94],
    [7, 0.93],
    [33, 0.67],
  ];
  for (const [percent, opacity] of sent) {
    it(`releasing at ${percent} sends { opacity: ${opacity} }`, async () => {
      const before = (await p.calls("settings_set")).length;
      await p.page.$eval(
        "#setting-opacity",
        (e, value) => {
          e.value = String(value);
          e.dispatchEvent(new Event("input", { bubbles: true }));
          e.dispatchEvent(new Event("change", { bubbles: true }));
        },
        percent,
      );
      const calls = await p.waitForCalls("settings_set", before + 1);
      assert.deepEqual(calls.at(-1), { partial: { opacity } });
      await p.flush();
      assert.deepEqual(await slider(p), [String(percent), `${percent}%`]);
    });
  }

  it("dragging only moves the number; the release sends once", async () => {
    await p.emit("settings:changed", { opacity: 1 });
    const before = (await p.calls("settings_set")).length;
    const box = await p.page.locator("#setting-opacity").boundingBox();
    const y = box.y + box.height / 2;
    await p.page.mouse.move(box.x + 2, y);
    await p.page.mouse.down();
    await p.page.mouse.move(box.x + box.width / 2, y, { steps: 4 });
    const [value, text] = await slider(p);
    assert.ok(Number(value) > 20 && Number(value) < 45, `dragged to ${value}`);
    assert.equal(text, `${value}%`);
    // A settings change from elsewhere without opacity leaves the slider where the pointer has it.
    await p.emit("settings:changed", { alwaysOnTop: false });
    assert.deepEqual(await slider(p), [value, text]);
    assert.equal((await p.calls("settings_set")).length, before);

    await p.page.mouse.move(box.x + box.width - 2, y, { steps: 4 });
    await p.page.mouse.up();
    const calls = await p.waitForCalls("settings_set", before + 1);
    assert.equal(calls.length, before + 1);
    assert.deepEqual(calls.at(-1), { partial: { opacity: 0.35 } });
  });
});

describe("switches", () => {
  it("each sends one field and shows the answer", async () => {
    const p = await (
      await browser.open({
        double: { settings: { alwaysOnTop: true, startMinimised: false, openWhenDone: false } },
      })
    ).ready();
    await p.click("#btn-settings");
    assert.deepEqual(await checks(p), [true, false, false]);

    await p.click("#setting-aot");
    assert.deepEqual(await p.waitForCalls("settings_set", 1), [
      { partial: { alwaysOnTop: false } },
    ]);
    // The label is part of the row: clicking its text toggles too, and keeps the sheet open.
    await p.click("text=Start minimised");
    assert.deepEqual((await p.waitForCalls("settings_set", 2))[1], {
      partial: { startMinimised: true },
    });
    // The native side has the last word: its answer is what the switch shows.
    await p.script("settings_set", {
      value: { ...(await p.page.evaluate(() => window.__double.settings)), openWhenDone: false },
    });
    await p.click("#setting-open-done");
    assert.deepEqual((await p.waitForCalls("settings_set", 3))[2], {
      partial: { openWhenDone: true },
    });
    await p.flush();
    assert.deepEqual(await checks(p), [false, true, false]);
    assert.equal(await isOpen(p), true);

    // A refused change shows its text and puts the switch back.
    await p.script("settings_set", {
      error: "Failed to save settings: Read-only file system (os error 30)",
    });
    await p.click("#setting-minimised");
    const toast = await p.waitForToast(
      "Failed to save settings: Read-only file system (os error 30)",
    );
    assert.equal(toast.error, true);
    assert.deepEqual(await checks(p), [false, true, false]);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  it("follows changes made elsewhere, in either order with its own answer", async () => {
    const p = await (await browser.open()).ready();
    await p.click("#btn-settings");
    await p.emit("settings:changed", {
      alwaysOnTop: false,
      startMinimised: true,
      openWhenDone: true,
      opacity: 0.8,
      outDir: "/t",
    });
    assert.deepEqual(await checks(p), [false, true, true]);
    assert.deepEqual(await slider(p), ["20", "20%"]);
    assert.equal(await p.text("#out-label"), "Output: /t");

    // Toggling always-on-top from the tray while the sheet is open.
    await p.emit("settings:changed", {
      alwaysOnTop: true,
      startMinimised: true,
      openWhenDone: true,
      opacity: 0.8,
      outDir: "/t",
    });
    assert.deepEqual(await checks(p), [true, true, true]);

    // The event first, the answer after: both carry the whole record.
    await p.script("settings_set", { hold: true });
    await p.click("#setting-open-done");
    await p.waitForCalls("settings_set", 1);
    const record = {
      alwaysOnTop: true,
      startMinimised: true,
      openWhenDone: false,
      opacity: 0.8,
      outDir: "/t",
    };
    await p.emit("settings:changed", record);
    await p.settle("settings_set", 0, { value: record });
    await p.flush();
    assert.deepEqual(await checks(p), [true, true, false]);
    assert.deepEqual(await slider(p), ["20", "20%"]);
    assert.deepEqual(p.errors, []);
    await p.close();
  });
});

describe("the page layout switch", () => {
  const layoutChecked = (p) => p.page.$eval("#setting-layout", (e) => e.checked);

  it("sends the layout setting and follows it from anywhere", async () => {
    const p = await (await browser.open()).ready();
    assert.equal(await layoutChecked(p), false);
    await p.click("#btn-settings");
    await p.click("text=Keep the page layout");
    assert.deepEqual(await p.waitForCalls("settings_set", 1), [{ partial: { layout: true } }]);
    await p.flush();
    assert.equal(await layoutChecked(p), true);
    // Turned off elsewhere (the settings file, the command line): the switch follows.
    await p.emit("settings:changed", { layout: false });
    assert.equal(await layoutChecked(p), false);
    // Only the JSON true turns it on.
    await p.emit("settings:changed", { layout: "yes" });
    assert.equal(await layoutChecked(p), false);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  it("starts with the stored setting", async () => {
    const p = await (await browser.open({ double: { settings: { layout: true } } })).ready();
    assert.equal(await layoutChecked(p), true);
    await p.close();
  });
});

describe("opening and closing", () => {
  it("opens from the title bar, closes on Close and on the dimmed area only", async () => {
    const p = await (await browser.open()).ready();
    assert.equal(await isOpen(p), false);
    assert.deepEqual(
      await p.page.$eval("#settings-overlay", (e) => [
        e.getAttribute("role"),
        e.getAttribute("aria-modal"),
        e.getAttribute("aria-labelledby"),
      ]),
      ["dialog", "true", "settings-title"],
    );
    await p.click("#btn-settings");
    assert.equal(await isOpen(p), true);
    assert.equal(await p.text("#settings-meta"), "Quillmere v1.0.20");

    await p.click("#settings-title");
    await p.click("#settings-meta");
    await p.click(".sheet .field label");
    assert.equal(await isOpen(p), true);

    // A press inside the sheet released over the dimmed area is no click on the dimmed area.
    const sheet = await p.page.locator(".sheet").boundingBox();
    await p.page.mouse.move(sheet.x + 20, sheet.y + 5);
    await p.page.mouse.down();
    await p.page.mouse.move(sheet.x + 20, 5, { steps: 2 });
    await p.page.mouse.up();
    assert.equal(await isOpen(p), true);

    await p.page.mouse.click(5, 5);
    assert.equal(await isOpen(p), false);

    await p.click("#btn-settings");
    await p.click("#settings-close");
    assert.equal(await isOpen(p), false);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  it("opens during a conversion", async () => {
    const p = await (await browser.open()).ready();
    await p.addThroughPicker(["/a.pdf"]);
    await p.waitForRows(1);
    await p.click("#btn-convert");
    await p.waitForCalls("pdf_convert", 1);
    await p.click("#btn-settings");
    assert.equal(await isOpen(p), true);
    await p.click("#setting-aot");
    await p.waitForCalls("settings_set", 1);
    await p.close();
  });
});
