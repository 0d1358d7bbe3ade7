// Stand-ins for the desktop around the app, for the tests of its dialog and shell commands: a
// file manager and a file-chooser portal on the private session bus (quillmere_fake_desktop),
// and an `xdg-open` early on the app's PATH that writes each request to a log instead of opening
// anything.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { EXE, waitFor } from "./app-harness.mjs";

const FAKE_DESKTOP =
  process.env.QUILLMERE_FAKE_DESKTOP ?? path.join(path.dirname(EXE), "quillmere_fake_desktop");

// Starts the fake desktop with `args` ("--file-manager", "--file-chooser", FILE, …); `calls()`
// returns the calls it has recorded so far.
export async function startFakeDesktop(args) {
  const child = spawn(FAKE_DESKTOP, args, { stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on("close", resolve));
  await waitFor(() => output.startsWith("ready\n"), { what: "the fake desktop" });
  return {
    calls: () =>
      output
        .split("\n")
        .slice(1)
        .filter(Boolean)
        .map((line) => JSON.parse(line)),
    stop: async () => {
      child.kill();
      await exited;
    },
  };
}

// A folder holding the logging `xdg-open`; `env` puts it first on PATH; `opened()` lists the
// arguments of every request so far, one string per request.
export function fakeOpener() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-opener-"));
  const log = path.join(dir, "opened.log");
  fs.writeFileSync(path.join(dir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\n`, {
    mode: 0o755,
  });
  return {
    env: { PATH: `${dir}:${process.env.PATH}` },
    opened: () =>
      fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : [],
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}
