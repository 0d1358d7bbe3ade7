#!/usr/bin/env bash
# Runs a test layer, or any command, on a busy processor: CPU hogs at the lowest priority run
# beside it on the same core, so the tests get their share of the core but wait for it, as on a
# loaded CI machine. Tests that assume something happens within a time fail or hang here.
#
#   scripts/test-under-load.sh [-w WORKERS] [-c CORE] test-unit|test-app|… | -- COMMAND [ARG…]
#
# A name without "--" is a make target of this tree (run as `make NAME JOBS=$JOBS`, default 2, as
# on a two-core machine); after "--" the command is run as given. WORKERS (default 10) busy
# workers share core CORE (default 1) with the tests: 10 workers on one of two cores weigh on the
# tests as a load of 20 on both would, and leave the other core to the rest of the machine. The
# command's exit status is the script's.
# stress-ng comes from `scripts/install-deps.sh load`.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
workers=10
core=1
usage() {
  echo "usage: $0 [-w WORKERS] [-c CORE] TARGET | -- COMMAND [ARG…]" >&2
  exit 2
}
command=()
while [ $# -gt 0 ]; do
  case "$1" in
    -w) [ $# -ge 2 ] || usage; workers=$2; shift 2 ;;
    -c) [ $# -ge 2 ] || usage; core=$2; shift 2 ;;
    --) shift; [ $# -gt 0 ] || usage; command=("$@"); break ;;
    -*) usage ;;
    *) [ $# -eq 1 ] || usage; command=(make -C "$here" "$1" JOBS="${JOBS:-2}"); break ;;
  esac
done
[ ${#command[@]} -gt 0 ] || usage
case "$workers$core" in
  *[!0-9]*) echo "$0: WORKERS and CORE are whole numbers" >&2; exit 2 ;;
esac
if ! command -v stress-ng >/dev/null 2>&1; then
  echo "$0: stress-ng is missing: run scripts/install-deps.sh load" >&2
  exit 1
fi

taskset -c "$core" nice -n 19 stress-ng --cpu "$workers" --quiet &
load=$!
run=
# The hogs end with this script, however it ends; a signal ends the command too.
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT
trap '[ -z "$run" ] || kill "$run" 2>/dev/null; exit 130' INT TERM

started=$(date +%s)
status=0
# In the background (its input kept) so that a signal is handled while it runs.
taskset -c "$core" "${command[@]}" <&0 &
run=$!
wait "$run" || status=$?
echo "test-under-load: '${command[*]}' ended with status $status after $(($(date +%s) - started)) s" \
  "beside $workers busy workers on core $core" >&2
exit "$status"
