// Stand-ins for the desktop around the app: a file manager and a file-chooser portal on the
// private session bus (quillmere_fake_desktop), an `xdg-open` early on the app's PATH that writes
// each request to a log instead of opening anything, and a notification area that drives the
// tray icon as a desktop does (quillmere_tray_host).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { EXE, waitFor } from "./app-harness.mjs";

const TRAY_HOST =
  process.env.QUILLMERE_TRAY_HOST ?? path.join(path.dirname(EXE), "quillmere_tray_host");
const IDENTIFIER = "io.quillmere.desktop.pdftotext.app";

// Where the app of a private home keeps its settings and its login entry.
export const settingsFile = (home) =>
  path.join(home.env.XDG_CONFIG_HOME, IDENTIFIER, "quillmere-settings.json");
export const loginEntry = (home) =>
  path.join(home.env.XDG_CONFIG_HOME, "autostart", `${IDENTIFIER}.desktop`);

const FAKE_PORTAL =
  process.env.QUILLMERE_FAKE_PORTAL ?? path.join(path.dirname(EXE), "quillmere_fake_portal");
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

// The notification area: started before the app, since Qt looks for it once.
export class TrayHost {
  static async start() {
    const child = spawn(TRAY_HOST, [], { stdio: ["pipe", "pipe", "inherit"] });
    const host = new TrayHost(child);
    await waitFor(() => host.lines.some((l) => l.event === "ready"), { what: "the tray host" });
    return host;
  }

  constructor(child) {
    this.child = child;
    this.lines = [];
    this.seq = 0;
    this.exited = new Promise((resolve) => child.on("close", resolve));
    let pending = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      pending += chunk;
      for (let end = pending.indexOf("\n"); end >= 0; end = pending.indexOf("\n")) {
        this.lines.push(JSON.parse(pending.slice(0, end)));
        pending = pending.slice(end + 1);
      }
    });
  }

  async call(cmd, extra = {}) {
    const seq = ++this.seq;
    this.child.stdin.write(JSON.stringify({ seq, cmd, ...extra }) + "\n");
    const answer = await waitFor(() => this.lines.find((l) => l.seq === seq), {
      what: `the tray host's answer to ${cmd}`,
    });
    if (answer.error) throw new Error(`${cmd}: ${answer.error}`);
    return answer;
  }

  registered() {
    return waitFor(async () => (await this.call("items")).items.length > 0, {
      what: "the tray icon to register",
    });
  }

  // The menu's entries: label, or "---" for a separator, with "[x]"/"[ ]" ticks and "(off)".
  async menu() {
    const { layout } = await this.call("layout");
    return layout.children.map(({ id, properties: p }) => {
      if (p.type === "separator") return { id, text: "---" };
      let text = p.label;
      if (p["toggle-type"] === "checkmark") text += p["toggle-state"] === 1 ? " [x]" : " [ ]";
      if (p.enabled === false) text += " (off)";
      return { id, text };
    });
  }

  // Clicks the entry whose label is `label` (ids are the menu exporter's own numbers).
  async click(label) {
    const entry = (await this.menu()).find((e) => e.text.replace(/ \[.\]$/, "") === label);
    assert.ok(entry, `no menu entry ${label}`);
    await this.call("click", { id: entry.id });
  }

  async stop() {
    this.child.stdin.end();
    this.child.kill();
    await this.exited;
  }
}

// A desktop portal that states the light/dark preference: 0 none, 1 dark, 2 light; `change`
// makes it state another one and announce the change, as when the desktop's setting changes.
export async function startPortal(scheme) {
  const portal = spawn(FAKE_PORTAL, [String(scheme)], { stdio: ["pipe", "pipe", "inherit"] });
  let output = "";
  portal.stdout.setEncoding("utf8");
  portal.stdout.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => portal.on("close", resolve));
  await waitFor(() => output.includes("ready"), { what: "the portal" });
  return {
    change: async (next) => {
      portal.stdin.write(`${next}\n`);
      await waitFor(() => output.includes(`changed ${next}\n`), { what: "the portal's change" });
    },
    stop: async () => {
      portal.kill();
      await exited;
    },
  };
}
