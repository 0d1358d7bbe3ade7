// A `node` early on the app's PATH that runs the real PDF host with gates in it, so that a test
// can hold the host in the middle of a request for as long as it needs:
//   - reading a PDF whose path contains "hold-read" waits until "<that path>.go" exists;
//   - renaming a finished text file onto a path containing "hold-write" waits until
//     "<that path>.go" exists (the host has written the whole text into its temporary file).
// Each host process started writes its process id into the gate folder as "host-<pid>".
// Loaded into the host with --import; the same file is the helper the tests import.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const GATE_DIR = process.env.QUILLMERE_TEST_GATE_DIR;

function waitForFile(file) {
  return new Promise((resolve) => {
    const timer = setInterval(() => {
      if (fs.existsSync(file)) {
        clearInterval(timer);
        resolve();
      }
    }, 20);
  });
}

if (GATE_DIR && process.argv.some((arg) => arg.endsWith("host.mjs"))) {
  fs.writeFileSync(path.join(GATE_DIR, `host-${process.pid}`), "");
  const promises = fs.promises;
  const readFile = promises.readFile;
  promises.readFile = async function (file, ...rest) {
    if (String(file).includes("hold-read")) await waitForFile(`${file}.go`);
    return readFile.call(this, file, ...rest);
  };
  const rename = promises.rename;
  promises.rename = async function (from, to, ...rest) {
    if (String(to).includes("hold-write")) await waitForFile(`${to}.go`);
    return rename.call(this, from, to, ...rest);
  };
}

// For the tests: a gate folder and the environment that puts the gated `node` first on PATH.
export function hostGate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-gate-"));
  const self = fileURLToPath(import.meta.url);
  fs.writeFileSync(
    path.join(dir, "node"),
    `#!/bin/sh\nexec '${process.execPath}' --import '${self}' "$@"\n`,
    { mode: 0o755 },
  );
  return {
    env: { PATH: `${dir}:${process.env.PATH}`, QUILLMERE_TEST_GATE_DIR: dir },
    // Process ids of the hosts started so far.
    hosts: () =>
      fs
        .readdirSync(dir)
        .filter((name) => name.startsWith("host-"))
        .map((name) => Number(name.slice(5))),
    open: (file) => fs.writeFileSync(`${file}.go`, ""),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}
