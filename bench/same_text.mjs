// The engine's speed changes must not change a byte of text: converts every PDF of the given
// folders with the PDF host as installed and with a host whose pdf.js has the speed patches
// taken out (their names below), and compares the outputs byte for byte. Also prints the CPU
// time (user + system) of each host over the whole run, per page: the median of RUNS runs
// (3 unless set), taken in turns. Prints figures and the files that differ; exits 1 when any
// does.
//
//   [RUNS=n] node bench/same_text.mjs <folder of PDFs>...
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const APP = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "app");
const WORKER = path.join("legacy", "build", "pdf.worker.mjs");
// The patches that only make pdf.js faster: the text must be the same without them.
const SPEED_PATCHES = ["pdfjs-dist+native-inflate.patch"];

const folders = process.argv.slice(2);
const runs = Number(process.env.RUNS) > 0 ? Number(process.env.RUNS) : 3;
if (folders.length === 0) {
  console.error("usage: node bench/same_text.mjs <folder of PDFs>...");
  process.exit(2);
}
const pdfs = folders.flatMap((folder) =>
  fs
    .readdirSync(folder)
    .filter((name) => name.endsWith(".pdf"))
    .sort()
    .map((name) => path.resolve(folder, name)),
);

const work = fs.mkdtempSync(path.join(os.tmpdir(), "quillmere-same-text-"));

// A host root beside app/: its sidecar, and node_modules of links to the installed packages but
// for pdf.js's worker file, which is the installed one with the speed patches taken out.
function unpatchedRoot() {
  const root = path.join(work, "unpatched");
  fs.cpSync(path.join(APP, "sidecar"), path.join(root, "sidecar"), { recursive: true });
  const modules = path.join(APP, "node_modules");
  const linkAllBut = (from, to, keep) => {
    fs.mkdirSync(to, { recursive: true });
    for (const entry of fs.readdirSync(from)) {
      if (entry !== keep) fs.symlinkSync(path.join(from, entry), path.join(to, entry));
    }
  };
  const copy = path.join(root, "node_modules");
  linkAllBut(modules, copy, "pdfjs-dist");
  linkAllBut(path.join(modules, "pdfjs-dist"), path.join(copy, "pdfjs-dist"), "legacy");
  linkAllBut(
    path.join(modules, "pdfjs-dist", "legacy"),
    path.join(copy, "pdfjs-dist", "legacy"),
    "build",
  );
  const build = path.join("pdfjs-dist", "legacy", "build");
  linkAllBut(path.join(modules, build), path.join(copy, build), "pdf.worker.mjs");
  const target = path.join(copy, "pdfjs-dist", WORKER);
  fs.copyFileSync(path.join(modules, "pdfjs-dist", WORKER), target);
  for (const name of SPEED_PATCHES.slice().reverse()) {
    const run = spawnSync(
      "patch",
      ["--force", "--fuzz=0", "--reverse", "--silent", target, path.join(APP, "patches", name)],
      { encoding: "utf8" },
    );
    if (run.status !== 0) throw new Error(`cannot take ${name} out: ${run.stdout}${run.stderr}`);
  }
  return root;
}

// Converts every PDF with the host of `root` into `out`; the host's CPU seconds and the pages.
async function convertAll(root, out) {
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out);
  const requests = pdfs.map((pdfPath, i) =>
    JSON.stringify({ op: "convert", pdfPath, outPath: path.join(out, `${i}.txt`) }),
  );
  // The shell's `times` gives the CPU time of the host it waited for.
  const script = 'node sidecar/host.mjs; code=$?; times >&2; exit "$code"';
  const host = spawn("/bin/sh", ["-c", script], {
    cwd: root,
    env: { ...process.env, NODE_PATH: path.join(root, "node_modules"), NODE_NO_WARNINGS: "1" },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let replies = "";
  let stderr = "";
  host.stdout.setEncoding("utf8").on("data", (chunk) => (replies += chunk));
  host.stderr.setEncoding("utf8").on("data", (chunk) => (stderr += chunk));
  host.stdin.end(requests.join("\n") + "\n");
  const code = await new Promise((resolve) => host.on("close", resolve));
  if (code !== 0) throw new Error(`host in ${root} exited with ${code}: ${stderr}`);
  const answers = replies
    .trim()
    .split("\n")
    .slice(1)
    .map((line) => JSON.parse(line));
  const times = stderr.trim().split("\n").at(-1).split(/\s+/);
  const seconds = (t) => {
    const m = /^(\d+)m([\d.]+)s$/.exec(t);
    return m ? Number(m[1]) * 60 + Number(m[2]) : NaN;
  };
  return {
    answers,
    cpu: seconds(times[0]) + seconds(times[1]),
    pages: answers.reduce((sum, a) => sum + (a.pages || 0), 0),
  };
}

try {
  const root = unpatchedRoot();
  const cpu = { installed: [], without: [] };
  let installed;
  let unpatched;
  for (let i = 0; i < runs; i++) {
    installed = await convertAll(APP, path.join(work, "installed"));
    unpatched = await convertAll(root, path.join(work, "without"));
    cpu.installed.push(installed.cpu);
    cpu.without.push(unpatched.cpu);
  }
  const median = (v) => v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)];
  installed.cpu = median(cpu.installed);
  unpatched.cpu = median(cpu.without);
  const read = (dir, i) => {
    const file = path.join(work, dir, `${i}.txt`);
    return fs.existsSync(file) ? fs.readFileSync(file) : null;
  };
  const differ = [];
  pdfs.forEach((pdf, i) => {
    const a = installed.answers[i];
    const b = unpatched.answers[i];
    const same =
      a.ok === b.ok &&
      (a.ok ? read("installed", i).equals(read("without", i)) : a.error === b.error);
    if (!same) differ.push(path.relative(process.cwd(), pdf));
  });
  const perPage = (run) => ((run.cpu / Math.max(1, run.pages)) * 1000).toFixed(1);
  console.log(
    `same text: ${pdfs.length - differ.length} of ${pdfs.length} PDFs (${installed.pages} pages) ` +
      `byte for byte with and without ${SPEED_PATCHES.join(", ")}; host CPU ` +
      `${installed.cpu.toFixed(2)} s (${perPage(installed)} ms/page) against ` +
      `${unpatched.cpu.toFixed(2)} s (${perPage(unpatched)} ms/page) without, median of ${runs}`,
  );
  for (const pdf of differ) console.log(`  differs: ${pdf}`);
  process.exitCode = differ.length > 0 ? 1 : 0;
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
