#!/usr/bin/env bash
# `make test` once the native tree is built: every test layer in turn. Meanwhile the sanitizer tree
# and then the Windows tree are built in the background at the lowest CPU priority, on what the
# process, browser and window tests leave of the cores while they wait; each background build
# writes to a log of its own, printed whole if it fails. Prints when each layer starts.
# Usage (from make): BUILD=… ASAN_BUILD=… WINDOWS_BUILD=… JOBS=… scripts/test-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
: "${BUILD:?}" "${ASAN_BUILD:?}" "${WINDOWS_BUILD:?}" "${JOBS:?}"
make_cmd=${MAKE:-make}
logs=$(mktemp -d)
start=$(date +%s)
say() { echo "test layers: $* ($(($(date +%s) - start)) s)"; }

# The background builds run in a session of their own, so that a failing layer can end them all.
setsid bash -c '
  nice -n 19 "$1" --no-print-directory asan-tree >"$2/asan.log" 2>&1
  echo $? >"$2/asan.status"
  nice -n 19 ./scripts/test-windows.sh --build-only "$3" "$4" "$5" >"$2/windows.log" 2>&1
  echo $? >"$2/windows.status"
' background "$make_cmd" "$logs" "$BUILD" "$WINDOWS_BUILD" "$JOBS" &
background=$!
trap 'kill -- -$background 2>/dev/null || true; rm -rf "$logs"' EXIT

# Waits for the background build `name` and prints the end of its log, or all of it if it failed.
wait_for_build() {
  local name=$1
  while [ ! -e "$logs/$name.status" ]; do
    kill -0 "$background" 2>/dev/null || break
    sleep 1
  done
  if [ "$(cat "$logs/$name.status" 2>/dev/null)" != 0 ]; then
    cat "$logs/$name.log"
    say "the $name build failed"
    exit 1
  fi
  tail -n 2 "$logs/$name.log"
  say "the $name build is done"
}

for layer in test-unit test-host test-page test-app; do
  say "$layer"
  "$make_cmd" --no-print-directory "$layer"
done
wait_for_build asan
say test-asan
"$make_cmd" --no-print-directory test-asan
wait_for_build windows
say test-windows
./scripts/test-windows.sh "$BUILD" "$WINDOWS_BUILD" "$JOBS"
say "every layer passed"
