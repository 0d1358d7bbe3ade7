#!/usr/bin/env bash
# Prints the benchmark figures. Usage: bench/run.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
data="$build/bench-data"
mkdir -p "$data"
node tests/fixtures/make-pdfs.mjs "$data/fixtures" >/dev/null
[ -d "$data/corpus" ] || node tests/fixtures/make-pdfs.mjs --bench 40 "$data/corpus" >/dev/null
# Papers typeset like LaTeX ones (two columns, equations, tables), for the batch figures.
[ -d "$data/groff-corpus" ] || bench/groff_corpus.sh "$data/groff-corpus"
"$build/host_bench" "$data/fixtures" "$data/corpus"
bench/convert_bench.sh "$build" "$data/groff-corpus"
node bench/quality.mjs "$build/quillmere" "$data/text-corpus"
# The speed patches of pdf.js change no byte of text on any corpus.
node bench/same_text.mjs "$data/groff-corpus" "$data/corpus" "$data/text-corpus" "$data/fixtures"
# Scanned pages: text recognition speed and accuracy.
node bench/ocr.mjs "$build/quillmere" "$data/ocr"
# The window: start-up and the workflow, under a virtual X server and a private session bus.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" dbus-run-session -- \
  node bench/startup.mjs "$build/quillmere" 5
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" dbus-run-session -- \
  node bench/window.mjs "$build/quillmere" "$data/corpus"
# The page: what one progress event costs with a long queue (Debian's Chromium, no display needed).
node bench/render.mjs 500 2000
