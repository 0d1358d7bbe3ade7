#!/usr/bin/env bash
# Pages per second of `quillmere convert` on a folder of generated PDFs, next to pdftotext on the
# same files in the same run. Prints figures; never passes or fails on time.
# Usage: bench/convert_bench.sh [build dir] [corpus dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
corpus=${2:-$build/bench-data/corpus}
[ -d "$corpus" ] || node tests/fixtures/make-pdfs.mjs --bench 40 "$corpus" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/pdftotext"

now() { date +%s%N; }
rate() { node -e 'const [p, ns] = process.argv.slice(1).map(Number);
  console.log((p / (ns / 1e9)).toFixed(1).padStart(8) + " pages/s (" + Math.round(ns / 1e6) + " ms)")' "$@"; }

# The settings file and the default output folder live in the temporary home.
start=$(now)
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
  "$build/quillmere" convert --json -o "$work/quillmere" "$corpus" >"$work/answer.json" \
  2>/dev/null || true
quillmere_ns=$(( $(now) - start ))
read -r pages converted total < <(node -e '
  const answer = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const ok = (answer.results || []).filter((r) => r.ok);
  console.log(ok.reduce((sum, r) => sum + r.pages, 0), ok.length, (answer.results || []).length);
' "$work/answer.json")

start=$(now)
for pdf in "$corpus"/*.pdf; do
  name=$(basename "$pdf")
  pdftotext "$pdf" "$work/pdftotext/${name%.*}.txt"
done
pdftotext_ns=$(( $(now) - start ))

echo "corpus: $total PDFs, $pages pages ($converted converted by quillmere)"
echo "quillmere convert, host start included: $(rate "$pages" "$quillmere_ns")"
echo "pdftotext, one process per file:        $(rate "$pages" "$pdftotext_ns")"
