// Start-up figures of the real executable: time from launch to a visible window and to a loaded
// page, and the idle memory (PSS) of the app and every web engine process it started.
// Figures only, no pass or fail. Needs a display: run under `xvfb-run -a dbus-run-session`.
//
//   node bench/startup.mjs [executable] [runs]
//
// The window counts as visible when the X server maps it: `xev` watches the root window from
// before the launch and notes when each top-level window is mapped.
// The engine's sandbox stays on when the benchmark does not run as root; Chromium refuses to
// run sandboxed as root, so there the figures are taken without it (and say so).
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { AppProcess, waitFor, xWindows } from "../tests/app/app-harness.mjs";

const exe = process.argv[2] ? path.resolve(process.argv[2]) : undefined;
const runs = Number(process.argv[3] ?? 5);
const IDLE_MS = 3000;
const asRoot = process.getuid?.() === 0;

// The process and all its descendants, from /proc.
function processTree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    tree.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return tree;
}

function pssKiB(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// "quillmere", "QtWebEngineProcess renderer", "QtWebEngineProcess zygote", …
function processKind(pid) {
  try {
    // Chromium rewrites its command line into one string, so spaces separate too.
    const args = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split(/[\0 ]/);
    const type = args.find((a) => a.startsWith("--type="));
    return path.basename(args[0]) + (type ? ` ${type.slice("--type=".length)}` : "");
  } catch {
    return "?";
  }
}

// Every MapNotify on the root window from now on: window id → time (ms since the epoch).
function watchMaps() {
  const maps = new Map();
  const xev = spawn("xev", ["-root", "-event", "substructure"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let rest = "";
  xev.stdout.setEncoding("utf8");
  xev.stdout.on("data", (chunk) => {
    const now = Date.now();
    const lines = (rest + chunk).split("\n");
    rest = lines.pop();
    for (const line of lines) {
      const map = /^MapNotify event/.test(line) ? "pending" : null;
      if (map) maps.set("pending", now);
      const window = /^\s+event 0x[0-9a-f]+, window (0x[0-9a-f]+)/.exec(line);
      if (window && maps.has("pending")) {
        maps.set(Number(window[1]), maps.get("pending"));
        maps.delete("pending");
      }
    }
  });
  const ready = new Promise((resolve) => setTimeout(resolve, 200)); // xev selects its events
  return { maps, ready, stop: () => xev.kill() };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (values) => values.join(", ");

const visible = [];
const loaded = [];
const memory = [];
for (let i = 0; i < runs; i += 1) {
  const watch = watchMaps();
  await watch.ready;
  const launchedAt = Date.now();
  const app = await AppProcess.start({
    exe,
    env: { QTWEBENGINE_DISABLE_SANDBOX: asRoot ? "1" : undefined },
  });
  try {
    const page = await app.page();
    const window = await waitFor(
      async () =>
        (await xWindows(app.child.pid, "Quillmere")).find((w) => w.mapState === "IsViewable"),
      { interval: 10, what: "the window to be shown" },
    );
    const mappedAt = await waitFor(() => watch.maps.get(Number(window.id)), {
      what: "the window's MapNotify",
    });
    visible.push(mappedAt - launchedAt);
    loaded.push((await page.evaluate("performance.timing.loadEventEnd")) - launchedAt);
    await new Promise((resolve) => setTimeout(resolve, IDLE_MS));
    memory.push(
      processTree(app.child.pid).map((pid) => ({ kind: processKind(pid), pss: pssKiB(pid) })),
    );
    page.close();
  } finally {
    watch.stop();
    await app.stop();
  }
}

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
console.log(
  `quillmere start-up, ${runs} runs (the first includes cold caches; load average ` +
    `${os.loadavg()[0].toFixed(2)})` +
    (asRoot ? "; as root, so without the engine's sandbox, which Chromium refuses as root" : ""),
);
console.log(`  launch → window visible (mapped): ${ms(visible)} ms; median ${median(visible)} ms`);
console.log(
  `  launch → page loaded (load event end): ${ms(loaded)} ms; median ${median(loaded)} ms`,
);
console.log(`idle PSS after ${IDLE_MS / 1000} s (/proc/PID/smaps_rollup), median over the runs:`);
const kinds = [...new Set(memory.flatMap((run) => run.map((p) => p.kind)))];
for (const kind of kinds) {
  const figures = memory.map((run) => run.filter((p) => p.kind === kind));
  const count = median(figures.map((f) => f.length));
  const pss = median(figures.map((f) => f.reduce((sum, p) => sum + p.pss, 0)));
  console.log(`  ${mib(pss).padStart(10)}  ${kind}${count > 1 ? ` (${count} processes)` : ""}`);
}
const totals = memory.map((run) => run.reduce((sum, p) => sum + p.pss, 0));
console.log(
  `  ${mib(median(totals)).padStart(10)}  total over ${median(memory.map((r) => r.length))} ` +
    `processes (runs: ${totals.map(mib).join(", ")})`,
);
