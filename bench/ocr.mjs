// Text recognition of scanned pages with `quillmere convert --ocr`: pages per second and the
// share of characters read right, on clean 300 dpi scans and on slightly turned, noisy ones
// (tests/fixtures/make-scans.mjs). Prints figures; never passes or fails.
//
//   node bench/ocr.mjs <quillmere executable> <work dir>
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { characterAccuracy, makeScanBench } from "../tests/fixtures/make-scans.mjs";

const [exe, work] = process.argv.slice(2);
if (!exe || !work) {
  console.error("usage: ocr.mjs <quillmere executable> <work dir>");
  process.exit(2);
}
const scans = path.join(work, "scans");
const expected = makeScanBench(scans);
const home = fs.mkdtempSync(path.join(work, "home-"));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, "config") };

// CPU seconds used by the waited-for children so far (theirs and their own children's): a figure
// that a busy machine does not inflate the way it inflates the wall time.
function childCpuSeconds() {
  const stat = fs.readFileSync("/proc/self/stat", "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[13]) + Number(fields[14])) / 100; // cutime, cstime in ticks of 1/100 s
}

console.log("Text recognition (quillmere convert --ocr, Tesseract, one file at a time)");
console.log("  file                pages   seconds   pages/s   CPU s/page   characters right");
for (const [name, { pages, text }] of Object.entries(expected)) {
  const out = path.join(work, "out");
  fs.rmSync(out, { recursive: true, force: true });
  const cpuBefore = childCpuSeconds();
  const started = process.hrtime.bigint();
  const run = spawnSync(exe, ["convert", "--ocr", "-o", out, path.join(scans, name)], {
    env,
    encoding: "utf8",
  });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const cpu = childCpuSeconds() - cpuBefore;
  if (run.status !== 0) {
    console.log(`  ${name.padEnd(18)}  failed: ${(run.stderr || "").trim()}`);
    continue;
  }
  const read = fs.readFileSync(path.join(out, name.replace(/\.pdf$/, ".txt")), "utf8");
  const accuracy = characterAccuracy(read, text);
  console.log(
    `  ${name.padEnd(18)}  ${String(pages).padStart(5)}  ${seconds.toFixed(2).padStart(8)}` +
      `  ${(pages / seconds).toFixed(2).padStart(8)}  ${(cpu / pages).toFixed(2).padStart(11)}` +
      `   ${(accuracy * 100).toFixed(2)} %`,
  );
}
fs.rmSync(home, { recursive: true, force: true });
