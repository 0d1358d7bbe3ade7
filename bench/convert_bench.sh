#!/usr/bin/env bash
# `quillmere convert` on a folder of PDFs next to a shell loop of `pdftotext` and of
# `mutool draw -F txt` over the same files, in the same run: pages per second, wall time, CPU
# time (user + system of every process, which the machine's load changes less than wall time)
# and the wall-time ratio to the pdftotext loop, each the median of several runs taken in turns.
# Prints figures; never passes or fails on time.
# Usage: bench/convert_bench.sh [build dir] [corpus dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
corpus=${2:-$build/bench-data/groff-corpus}
runs=${3:-${BENCH_RUNS:-5}}
[ -d "$corpus" ] || bench/groff_corpus.sh "$corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
shopt -s nullglob
pdfs=("$corpus"/*.pdf)

quillmere_run() {
  # The settings file and the default output folder live in the temporary home.
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
    "$build/quillmere" convert --json -o "$work/out" "$corpus" >"$work/answer.json" 2>/dev/null || true
}
pdftotext_run() {
  for pdf in "${pdfs[@]}"; do
    name=$(basename "$pdf")
    pdftotext "$pdf" "$work/out/${name%.*}.txt"
  done
}
mutool_run() {
  for pdf in "${pdfs[@]}"; do
    name=$(basename "$pdf")
    mutool draw -q -F txt -o "$work/out/${name%.*}.txt" "$pdf" 2>/dev/null
  done
}

tools=(quillmere pdftotext)
command -v mutool >/dev/null && tools+=(mutool) || echo "(mutool not found: apt-get install mupdf-tools)"

# Each run times every tool once, in turns, so that a change of load touches them alike.
TIMEFORMAT='%3R %3U %3S'
for ((i = 0; i < runs; i++)); do
  for tool in "${tools[@]}"; do
    rm -rf "$work/out" && mkdir -p "$work/out"
    { time "${tool}_run" ; } 2>>"$work/$tool.times"
  done
done

pages=$(node -e '
  const answer = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const ok = (answer.results || []).filter((r) => r.ok);
  if (ok.length !== (answer.results || []).length) console.error("quillmere failed on some files");
  console.log(ok.reduce((sum, r) => sum + r.pages, 0));
' "$work/answer.json")
load=$(cut -d' ' -f1 /proc/loadavg)
echo "corpus: ${#pdfs[@]} PDFs, $pages pages ($corpus); median of $runs runs; load average $load on $(nproc) cores"
node -e '
  const fs = require("fs");
  const [dir, pages, ...tools] = process.argv.slice(1);
  const median = (v) => v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const rows = {};
  for (const tool of tools) {
    const runs = fs.readFileSync(`${dir}/${tool}.times`, "utf8").trim().split("\n")
      .map((l) => l.split(" ").map(Number));
    rows[tool] = { wall: median(runs.map((r) => r[0])), cpu: median(runs.map((r) => r[1] + r[2])) };
  }
  const names = { quillmere: "quillmere convert", pdftotext: "pdftotext loop", mutool: "mutool draw -F txt loop" };
  for (const tool of tools) {
    const { wall, cpu } = rows[tool];
    const ratio = rows.pdftotext.wall / wall;
    console.log(`${names[tool].padEnd(24)} ${(pages / wall).toFixed(1).padStart(7)} pages/s  ` +
      `wall ${wall.toFixed(2).padStart(6)} s  cpu ${cpu.toFixed(2).padStart(6)} s  ` +
      `${ratio.toFixed(2)}x pdftotext`);
  }
' "$work" "$pages" "${tools[@]}"
