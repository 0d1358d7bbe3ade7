// Shared by the app end-to-end tests: starts the real executable in a private home (HOME and
// XDG folders in a temporary folder) with the web engine's remote debugging port on loopback,
// and drives its page over the DevTools protocol with Node's own fetch and WebSocket.
// The tests run under `xvfb-run -a dbus-run-session`, so DISPLAY and the session bus are given.
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
export const EXE = process.env.QUILLMERE_EXE ?? path.join(REPO, "build", "quillmere");
export const APP_ORIGIN = "vessa://localhost";

// Polls `probe` until it returns something truthy (returned) or `timeout` ms pass (throws). The
// limit only ends a wait that would never end: on a busy machine the app or a PDF host may take
// tens of seconds to start.
export async function waitFor(probe, { timeout = 60000, interval = 25, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function run(file, args, options = {}) {
  return new Promise((resolve) => {
    execFile(file, args, { encoding: "utf8", ...options }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }),
    );
  });
}

// A private home with the XDG folders inside it.
export function privateHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-app-"));
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local", "state"),
    XDG_RUNTIME_DIR: path.join(home, "runtime"),
    XDG_DOCUMENTS_DIR: path.join(home, "Documents"),
  };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  return { home, env, remove: () => fs.rmSync(home, { recursive: true, force: true }) };
}

// One DevTools protocol session on a page target.
export class PageSession {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    socket.addEventListener("message", (message) => {
      const data = JSON.parse(message.data);
      const call = this.pending.get(data.id);
      if (!call) return;
      this.pending.delete(data.id);
      if (data.error) call.reject(new Error(data.error.message));
      else call.resolve(data.result);
    });
    socket.addEventListener("close", () => {
      for (const call of this.pending.values()) call.reject(new Error("DevTools socket closed"));
      this.pending.clear();
    });
  }

  static async connect(url) {
    const socket = new WebSocket(url);
    await new Promise((resolve, reject) => {
      socket.addEventListener("open", resolve, { once: true });
      socket.addEventListener("error", () => reject(new Error(`cannot connect to ${url}`)), {
        once: true,
      });
    });
    return new PageSession(socket);
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  // Evaluates `expression` in the page (awaiting a promise) and returns its JSON value.
  async evaluate(expression) {
    const result = await this.send("Runtime.evaluate", {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (result.exceptionDetails) {
      const text = result.exceptionDetails.exception?.description ?? result.exceptionDetails.text;
      throw new Error(`page threw: ${text}`);
    }
    return result.result.value;
  }

  // Calls a command through the page's script API; returns { ok, value } (value is the
  // rejection's value when ok is false).
  invoke(command, args) {
    const argText = args === undefined ? "undefined" : JSON.stringify(args);
    return this.evaluate(
      `window.__VESSA__.core.invoke(${JSON.stringify(command)}, ${argText}).then(` +
        `(value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`,
    );
  }

  close() {
    this.socket.close();
  }
}

// The running application.
export class AppProcess {
  constructor(child, port, home) {
    this.child = child;
    this.port = port;
    this.home = home;
    this.stderr = "";
    this.exitStatus = null;
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => (this.stderr += chunk));
    child.stdout.resume();
    this.exited = new Promise((resolve) => {
      child.on("close", (code, signal) => {
        this.exitStatus = { code, signal };
        resolve(this.exitStatus);
      });
      child.on("error", (error) => {
        this.stderr += `${error.message}\n`;
        this.exitStatus = { code: null, signal: null, error: error.message };
        resolve(this.exitStatus);
      });
    });
  }

  // Starts the executable; `env` adds to (or, with undefined values, removes from) the
  // environment.
  static start({ args = [], env = {}, exe = EXE } = {}) {
    return (async () => {
      const port = await freePort();
      const home = privateHome();
      const childEnv = {
        ...process.env,
        ...home.env,
        QTWEBENGINE_DISABLE_SANDBOX: "1",
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
        ...env,
      };
      for (const [key, value] of Object.entries(childEnv)) {
        if (value === undefined) delete childEnv[key];
      }
      const child = spawn(exe, args, { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
      return new AppProcess(child, port, home);
    })();
  }

  // The DevTools target of the app's page, once it exists.
  async pageTarget() {
    return waitFor(
      async () => {
        if (this.exitStatus) {
          throw new Error(`app exited ${JSON.stringify(this.exitStatus)}: ${this.stderr}`);
        }
        const response = await fetch(`http://127.0.0.1:${this.port}/json`);
        const targets = await response.json();
        return targets.find((t) => t.type === "page" && t.url.startsWith(APP_ORIGIN));
      },
      { what: "the app's page target" },
    );
  }

  // A session on the page, once its document and the script API are ready.
  async page() {
    const target = await this.pageTarget();
    const session = await PageSession.connect(target.webSocketDebuggerUrl);
    await waitFor(
      () =>
        session.evaluate(
          "document.readyState === 'complete' && typeof window.__VESSA__ === 'object'",
        ),
      { what: "the page to load" },
    );
    return session;
  }

  async stop() {
    if (!this.exitStatus) {
      this.child.kill("SIGTERM");
      const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
      await this.exited;
      clearTimeout(timer);
    }
    this.home.remove();
  }
}

// The X windows of process `pid` named `name`, each with its map state ("IsViewable",
// "IsUnMapped", …). Qt's hidden client-leader window (its own WM_CLIENT_LEADER) carries the
// application name too and is left out.
export async function xWindows(pid, name) {
  const found = await run("xdotool", ["search", "--pid", String(pid), "--name", `^${name}$`]);
  const ids = found.stdout.split("\n").filter(Boolean);
  const windows = [];
  for (const id of ids) {
    const leader = await run("xprop", ["-id", id, "WM_CLIENT_LEADER"]);
    const leaderId = /window id # (0x[0-9a-f]+)/i.exec(leader.stdout)?.[1];
    if (leaderId && Number(leaderId) === Number(id)) continue;
    const info = await run("xwininfo", ["-id", id]);
    const state = /Map State:\s+(\S+)/.exec(info.stdout);
    if (state) windows.push({ id, mapState: state[1] });
  }
  return windows;
}
