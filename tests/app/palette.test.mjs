// The page follows the desktop's light/dark preference, at start-up and live: a stand-in portal
// on the private session bus states the preference (and announces changes of it), the page's
// prefers-color-scheme must match.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { AppProcess, waitFor } from "./app-harness.mjs";
import { startPortal } from "./desktop-fakes.mjs";

async function pagePalette() {
  const app = await AppProcess.start();
  try {
    const page = await app.page();
    try {
      return {
        dark: await page.evaluate("matchMedia('(prefers-color-scheme: dark)').matches"),
        theme: (await page.invoke("window:theme", { label: "main" })).value,
      };
    } finally {
      page.close();
    }
  } finally {
    await app.stop();
  }
}

describe("light and dark palette", () => {
  for (const [scheme, expected] of [
    [1, { dark: true, theme: "dark" }],
    [2, { dark: false, theme: "light" }],
    [0, { dark: false, theme: "light" }],
  ]) {
    it(`follows a portal that says color-scheme ${scheme}`, async () => {
      const portal = await startPortal(scheme);
      try {
        assert.deepEqual(await pagePalette(), expected);
      } finally {
        await portal.stop();
      }
    });
  }

  it("follows a change of the desktop's setting without reloading the page", async () => {
    const portal = await startPortal(2);
    const app = await AppProcess.start();
    try {
      const page = await app.page();
      const dark = () => page.evaluate("matchMedia('(prefers-color-scheme: dark)').matches");
      const background = () => page.evaluate("getComputedStyle(document.body).backgroundColor");
      assert.equal(await dark(), false);
      const light = await background();
      await page.evaluate("window.__sameDocument = true");

      await portal.change(1);
      // The first change starts the engine's developer-tools frontend, which takes a while.
      await waitFor(dark, { what: "the dark palette", timeout: 60000 });
      assert.notEqual(await background(), light);
      assert.deepEqual(await page.invoke("window:theme", { label: "main" }), {
        ok: true,
        value: "dark",
      });

      await portal.change(0);
      await waitFor(async () => !(await dark()), {
        what: "the light palette again",
        timeout: 60000,
      });
      assert.equal(await background(), light);
      assert.equal(await page.evaluate("window.__sameDocument"), true, "no reload");
      page.close();
    } finally {
      await app.stop();
      await portal.stop();
    }
  });

  it("starts light when no portal answers", async () => {
    assert.deepEqual(await pagePalette(), { dark: false, theme: "light" });
  });
});
