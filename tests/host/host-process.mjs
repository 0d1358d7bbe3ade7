// Shared by the host tests: runs the real PDF host the way the application launches it
// (cwd = app/, `node sidecar/host.mjs`, NODE_PATH and NODE_NO_WARNINGS set) and reads its
// protocol lines, and makes the PDF fixtures in a temporary folder.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { makeFixtures } from "../fixtures/make-pdfs.mjs";

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
export const APP = path.join(REPO, "app");
export const SCRIPT = "sidecar/host.mjs";

// Fixtures in a fresh temporary folder, with their expected texts.
export function makeFixtureDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-host-"));
  const expected = makeFixtures(dir);
  return {
    dir,
    expected,
    file: (name) => path.join(dir, name),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

export function tempDir(prefix = "quillmere-out-") {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export class HostProcess {
  constructor(child) {
    this.child = child;
    this.lines = [];
    this.waiters = [];
    this.stderr = "";
    this.stdoutClosed = false;
    let pending = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf("\n")) >= 0) {
        this.lines.push(pending.slice(0, nl));
        pending = pending.slice(nl + 1);
      }
      this.#wake();
    });
    child.stdout.on("end", () => {
      if (pending !== "") this.lines.push(pending);
      this.stdoutClosed = true;
      this.#wake();
    });
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => (this.stderr += chunk));
    this.exited = new Promise((resolve) =>
      child.on("close", (code, signal) => resolve({ code, signal })),
    );
    child.stdin.on("error", () => {}); // a host that exits early closes its input
  }

  // Starts the host like the application does; options override the interpreter, folder or env;
  // args go before the script (to run the host under another program).
  static start({ node = process.execPath, args = [], cwd = APP, script = SCRIPT, env = {} } = {}) {
    const child = spawn(node, [...args, script], {
      cwd,
      env: {
        ...process.env,
        NODE_PATH: path.join(APP, "node_modules"),
        NODE_NO_WARNINGS: "1",
        ...env,
      },
      stdio: ["pipe", "pipe", "pipe"],
    });
    return new HostProcess(child);
  }

  // Starts the host and checks its first line is the ready message.
  static async ready(options) {
    const host = HostProcess.start(options);
    const first = await host.nextLine();
    if (first !== '{"ready":true}') {
      host.kill();
      throw new Error(`host did not become ready: ${first}\n${host.stderr}`);
    }
    return host;
  }

  #wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  // The next stdout line; fails when the output ends or nothing comes within the limit.
  async nextLine(timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    while (this.lines.length === 0) {
      if (this.stdoutClosed) throw new Error(`host closed its output; stderr: ${this.stderr}`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no line from the host in ${timeoutMs} ms`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
    return this.lines.shift();
  }

  write(text) {
    this.child.stdin.write(text);
  }

  // Sends one request and returns the parsed reply line (which must be compact JSON).
  async request(message, timeoutMs) {
    this.write(JSON.stringify(message) + "\n");
    return JSON.parse(await this.nextLine(timeoutMs));
  }

  preview(pdfPath) {
    return this.request({ op: "preview", pdfPath });
  }

  convert(pdfPath, outPath) {
    return this.request({ op: "convert", outPath, pdfPath });
  }

  // Waits for the host to exit: its code and signal. A host still running after the limit is
  // killed and the wait fails, so that a host that should have ended fails the test instead of
  // hanging it.
  async waitExit(timeoutMs = 60000) {
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(resolve, timeoutMs, null)));
    const ended = await Promise.race([this.exited, late]).finally(() => clearTimeout(timer));
    if (ended === null) {
      this.kill();
      throw new Error(`the host did not exit within ${timeoutMs} ms (${this.lines.length} lines)`);
    }
    return ended;
  }

  // Ends the host's input and waits for it to exit.
  async close(timeoutMs) {
    this.child.stdin.end();
    return this.waitExit(timeoutMs);
  }

  kill(signal = "SIGKILL") {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill(signal);
  }
}

// An error text is one plain sentence: one line, no stack frames.
export function assertSentence(assert, error, context) {
  assert.equal(typeof error, "string", `${context}: error is a string`);
  assert.ok(error.length > 0 && error.length < 400, `${context}: short error: ${error}`);
  assert.ok(!/[\r\n]/.test(error), `${context}: one line: ${JSON.stringify(error)}`);
  assert.ok(!/\bat .*:\d+:\d+/.test(error), `${context}: no stack frame: ${error}`);
  assert.match(error, /^[A-Z].*[.!?]$/, `${context}: a sentence: ${error}`);
}
