// Where the PDF host spends its time: runs app/sidecar/host.mjs under Node's CPU profiler,
// converting every PDF of a folder once, and prints the functions with the most self time over
// all its threads (the extraction runs in a worker thread). Prints figures; never passes or fails.
//
//   node bench/host_profile.mjs <folder of PDFs> [how many functions, 25]
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const APP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "app");
const [folder, topArg] = process.argv.slice(2);
if (!folder) {
  console.error("usage: node bench/host_profile.mjs <folder of PDFs> [how many functions]");
  process.exit(2);
}
const top = Number(topArg) > 0 ? Number(topArg) : 25;
const pdfs = fs
  .readdirSync(folder)
  .filter((name) => name.endsWith(".pdf"))
  .sort()
  .map((name) => path.resolve(folder, name));

const work = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-profile-"));
try {
  const profiles = path.join(work, "profiles");
  const requests = pdfs.map((pdfPath, i) =>
    JSON.stringify({ op: "convert", pdfPath, outPath: path.join(work, `${i}.txt`) }),
  );
  const args = ["--cpu-prof", `--cpu-prof-dir=${profiles}`, "sidecar/host.mjs"];
  const host = spawn(process.execPath, args, { cwd: APP, stdio: ["pipe", "pipe", "inherit"] });
  let replies = "";
  host.stdout.setEncoding("utf8");
  host.stdout.on("data", (chunk) => (replies += chunk));
  host.stdin.end(requests.join("\n") + "\n");
  const code = await new Promise((resolve) => host.on("close", resolve));
  const failed = replies.split("\n").filter((l) => l.startsWith('{"ok":false'));
  if (code !== 0 || failed.length > 0) console.error(`host exit ${code}; ${failed.length} failed`);

  // Self time per function, summed over every thread's profile.
  const self = new Map();
  let total = 0;
  for (const file of fs.readdirSync(profiles)) {
    const profile = JSON.parse(fs.readFileSync(path.join(profiles, file), "utf8"));
    const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
    profile.samples.forEach((id, i) => {
      const { functionName, url, lineNumber } = nodes.get(id).callFrame;
      const where = url ? ` ${url.split("/").pop()}:${lineNumber + 1}` : "";
      const key = `${functionName || "(anonymous)"}${where}`;
      const dt = profile.timeDeltas[i] || 0;
      self.set(key, (self.get(key) || 0) + dt);
      total += dt;
    });
  }
  const idle = self.get("(idle)") || 0;
  const busy = total - idle;
  console.log(
    `host profile: ${pdfs.length} PDFs, ${(busy / 1e6).toFixed(2)} s busy over all threads ` +
      `(idle left out); load average ${os.loadavg()[0].toFixed(2)} on ${os.cpus().length} cores`,
  );
  // The same time by where it is spent: pdf.js's two halves, each of our host files, Node's own
  // script and the engine itself (garbage collection, compilation, native calls).
  const groups = new Map();
  for (const [key, time] of self) {
    if (key === "(idle)") continue;
    const file = key.split(" ")[1];
    let group = "V8 and native code (" + key.split(" ")[0].replace(/[()]/g, "") + ")";
    if (key === "(garbage collector)") group = "garbage collection";
    else if (key === "(program)") group = "V8 and native code (program)";
    else if (file && /^pdf\.(worker\.)?mjs:/.test(file)) group = `pdf.js ${file.split(":")[0]}`;
    else if (file && /\.mjs:/.test(file)) group = `host ${file.split(":")[0]}`;
    else if (file && file.includes(":")) group = "Node's own script";
    else group = "V8 and native code";
    groups.set(group, (groups.get(group) || 0) + time);
  }
  for (const [group, time] of [...groups].sort((a, b) => b[1] - a[1])) {
    console.log(`${((100 * time) / busy).toFixed(1).padStart(5)}%  ${group}`);
  }
  console.log("by function:");
  const rows = [...self].filter(([key]) => key !== "(idle)").sort((a, b) => b[1] - a[1]);
  for (const [key, time] of rows.slice(0, top)) {
    const share = ((100 * time) / busy).toFixed(1).padStart(5);
    console.log(`${share}%  ${(time / 1e3).toFixed(0).padStart(6)} ms  ${key}`);
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
