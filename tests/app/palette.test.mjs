// The page follows the desktop's light/dark preference at start-up: a stand-in portal on the
// private session bus states the preference, the page's prefers-color-scheme must match.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { AppProcess } from "./app-harness.mjs";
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

  it("starts light when no portal answers", async () => {
    assert.deepEqual(await pagePalette(), { dark: false, theme: "light" });
  });
});
