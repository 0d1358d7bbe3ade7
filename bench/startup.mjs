// Start-up figures of the real executable: time from launch to a loaded page and to a visible
// window, and the idle memory (PSS) of the app and every web engine process it started.
// Figures only, no pass or fail. Needs a display: run under `xvfb-run -a dbus-run-session`.
//
//   node bench/startup.mjs [executable] [runs]
import fs from "node:fs";
import path from "node:path";
import { AppProcess, waitFor, xWindows } from "../tests/app/app-harness.mjs";

const exe = process.argv[2] ? path.resolve(process.argv[2]) : undefined;
const runs = Number(process.argv[3] ?? 5);
const IDLE_MS = 3000;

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

function commandName(pid) {
  try {
    const args = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    const type = args.find((a) => a.startsWith("--type="));
    return path.basename(args[0]) + (type ? ` ${type}` : "");
  } catch {
    return "?";
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const loaded = [];
const shown = [];
let lastMemory = null;
for (let i = 0; i < runs; i += 1) {
  const launchedAt = Date.now();
  const app = await AppProcess.start({ exe });
  try {
    const page = await app.page();
    const shownAt = await waitFor(
      async () =>
        (await xWindows(app.child.pid, "Quillmere")).some((w) => w.mapState === "IsViewable") &&
        Date.now(),
      { interval: 10, what: "the window to be shown" },
    );
    const loadEnd = await page.evaluate("performance.timing.loadEventEnd");
    loaded.push(loadEnd - launchedAt);
    shown.push(shownAt - launchedAt);
    await new Promise((resolve) => setTimeout(resolve, IDLE_MS));
    lastMemory = processTree(app.child.pid).map((pid) => ({
      pid,
      name: commandName(pid),
      pss: pssKiB(pid),
    }));
    page.close();
  } finally {
    await app.stop();
  }
}

console.log(`quillmere start-up, ${runs} runs (first run includes cold caches)`);
console.log(`  launch → page loaded (load event end): ${loaded.map((t) => `${t} ms`).join(", ")}`);
console.log(`  median ${median(loaded)} ms`);
console.log(`  launch → window viewable (polled every 10 ms): median ${median(shown)} ms`);
console.log(`idle memory after ${IDLE_MS / 1000} s, last run (PSS from /proc/*/smaps_rollup):`);
for (const p of lastMemory) {
  console.log(`  ${String(p.pid).padStart(7)}  ${(p.pss / 1024).toFixed(1).padStart(7)} MiB  ${p.name}`);
}
const total = lastMemory.reduce((sum, p) => sum + p.pss, 0);
console.log(`  total ${(total / 1024).toFixed(1)} MiB over ${lastMemory.length} processes`);
