// Quitting without a tray icon: `quillmere --quit` ends the running instance over the
// single-instance channel (or says that none runs), and the window's Quit ends it too. No
// notification area runs here.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { AppProcess, EXE, privateHome, run, waitFor } from "./app-harness.mjs";

// The environment of a later launch into `home`, without the debugging port of the first.
function launchEnv(home) {
  const env = { ...process.env, ...home.env, QTWEBENGINE_DISABLE_SANDBOX: "1" };
  delete env.QTWEBENGINE_REMOTE_DEBUGGING;
  return env;
}

describe("quitting", () => {
  it("quillmere --quit with no Quillmere running says so and exits 1", async () => {
    const home = privateHome();
    try {
      const quit = await run(EXE, ["--quit"], { env: launchEnv(home), timeout: 20000 });
      assert.deepEqual(
        { code: quit.code, stdout: quit.stdout, stderr: quit.stderr },
        { code: 1, stdout: "", stderr: "quillmere: Quillmere is not running.\n" },
      );
    } finally {
      home.remove();
    }
  });

  it("quillmere --quit ends the running instance, and both exit 0", async () => {
    const app = await AppProcess.start();
    try {
      const page = await app.page();
      page.close();
      const quit = await run(EXE, ["--quit"], { env: launchEnv(app.home), timeout: 20000 });
      assert.equal(quit.code, 0, quit.stderr);
      assert.equal(quit.stderr, "");
      assert.deepEqual(await app.exited, { code: 0, signal: null });
    } finally {
      await app.stop();
    }
  });

  it("the sheet's Quit and Ctrl+Q end it with status 0", async () => {
    for (const how of ["button", "keys"]) {
      const app = await AppProcess.start();
      try {
        const page = await app.page();
        await waitFor(() => page.evaluate(`document.body.className.includes("platform-")`), {
          what: "the state",
        });
        // The app may end before the debugging connection answers the click or the key: a
        // connection closed by the quit is what the test waits for, not a failure.
        const endedByQuit = (err) => {
          if (!/socket closed/.test(String(err && err.message))) throw err;
        };
        if (how === "button") {
          await page
            .evaluate(
              `document.getElementById("btn-settings").click();
            setTimeout(() => document.getElementById("btn-quit").click(), 0); true`,
            )
            .catch(endedByQuit);
        } else {
          await page
            .send("Input.dispatchKeyEvent", {
              type: "rawKeyDown",
              key: "q",
              code: "KeyQ",
              modifiers: 2,
              windowsVirtualKeyCode: 81,
            })
            .catch(endedByQuit);
        }
        assert.deepEqual(await app.exited, { code: 0, signal: null }, how);
        page.close();
      } finally {
        await app.stop();
      }
    }
  });
});
