#!/usr/bin/env bash
# Runs each libFuzzer target of a fuzz build for a bounded time (nice'd, one at a time) and
# prints how many inputs each ran. Usage: tests/fuzz/run.sh BUILD_DIR [TARGET...]
# FUZZ_SECONDS (default 60) is the time per target, FUZZ_NICE (default 19) its niceness.
# Inputs that grow coverage go to BUILD_DIR/fuzz-corpus/<target>; an input that crashes a target
# is saved beside its seeds in tests/fuzz/corpus/<target>/ (replayed by every test build from
# then on). Exits 1 when a target crashed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run.sh BUILD_DIR [TARGET...]}
shift
seconds=${FUZZ_SECONDS:-60}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(settings host_lines release minisign page_server cli)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
summary=()
for name in "${targets[@]}"; do
  exe="$build/fuzz_$name"
  seeds="$here/corpus/$name"
  work="$build/fuzz-corpus/$name"
  log="$build/fuzz-logs/$name.log"
  if [ ! -x "$exe" ]; then
    echo "fuzz: no target $exe" >&2
    exit 2
  fi
  mkdir -p "$work" "$(dirname "$log")"
  echo "fuzz: $name for ${seconds}s (log: $log)"
  nice -n "${FUZZ_NICE:-19}" "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$seeds/" "$work" "$seeds" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(ls "$work" | wc -l)
  if [ $status -ne 0 ]; then
    failed+=("$name")
    summary+=("$name: CRASHED after ${runs:-?} runs; the input is in $seeds (see $log)")
    grep -m 3 -E 'ERROR|runtime error|check failed|SUMMARY' "$log" >&2
  else
    summary+=("$name: ${runs:-?} runs, no crash, $found inputs in $work")
  fi
done

echo
printf 'fuzz: %s\n' "${summary[@]}"
[ ${#failed[@]} -eq 0 ]
